// The system's codes for the failures the layers above tell apart. The platform calls return
// the system's own codes (errno values on Linux, Windows error codes on Windows); a caller that
// reacts to one kind of failure compares with these names, never with a bare number.
#pragma once

#ifdef _WIN32
// Windows error codes (winerror.h) and Winsock's, written out so that no layer above needs the
// system's headers.
constexpr int plat_err_not_found = 2;        // ERROR_FILE_NOT_FOUND
constexpr int plat_err_path_not_found = 3;   // ERROR_PATH_NOT_FOUND
constexpr int plat_err_access = 5;           // ERROR_ACCESS_DENIED
constexpr int plat_err_sharing = 32;         // ERROR_SHARING_VIOLATION: open in another program
constexpr int plat_err_lock = 33;            // ERROR_LOCK_VIOLATION: part of it locked
constexpr int plat_err_exists = 183;         // ERROR_ALREADY_EXISTS
constexpr int plat_err_file_exists = 80;     // ERROR_FILE_EXISTS (CreateFile's CREATE_NEW)
constexpr int plat_err_not_empty = 145;      // ERROR_DIR_NOT_EMPTY
constexpr int plat_err_is_folder = 267;      // ERROR_DIRECTORY: a folder where a file belongs
constexpr int plat_err_not_folder = 267;     // ERROR_DIRECTORY: a file where a folder belongs
constexpr int plat_err_link = 681;           // ERROR_STOPPED_ON_SYMLINK: a link in our place
constexpr int plat_err_timed_out = 10060;    // WSAETIMEDOUT
constexpr int plat_err_refused = 10061;      // WSAECONNREFUSED
constexpr int plat_err_reset = 10054;        // WSAECONNRESET
constexpr int plat_err_too_big = 223;        // ERROR_FILE_TOO_LARGE
constexpr int plat_err_message_size = 10040; // WSAEMSGSIZE: an answer's header too long
constexpr int plat_err_protocol = 13;        // ERROR_INVALID_DATA: a peer broke the protocol
constexpr int plat_err_cancelled = 1223;     // ERROR_CANCELLED
constexpr int plat_err_in_progress = 10036;  // WSAEINPROGRESS
constexpr int plat_err_would_block = 10035;  // WSAEWOULDBLOCK
#else
#include <cerrno>
constexpr int plat_err_not_found = ENOENT;
constexpr int plat_err_path_not_found = ENOENT;
constexpr int plat_err_access = EACCES;
constexpr int plat_err_sharing = ETXTBSY; // never from Linux files; a name for the same slot
constexpr int plat_err_lock = ETXTBSY;
constexpr int plat_err_exists = EEXIST;
constexpr int plat_err_file_exists = EEXIST;
constexpr int plat_err_not_empty = ENOTEMPTY;
constexpr int plat_err_is_folder = EISDIR;
constexpr int plat_err_not_folder = ENOTDIR;
constexpr int plat_err_link = ELOOP;
constexpr int plat_err_timed_out = ETIMEDOUT;
constexpr int plat_err_refused = ECONNREFUSED;
constexpr int plat_err_reset = ECONNRESET;
constexpr int plat_err_too_big = EFBIG;
constexpr int plat_err_message_size = EMSGSIZE;
constexpr int plat_err_protocol = EPROTO;
constexpr int plat_err_cancelled = ECANCELED;
constexpr int plat_err_in_progress = EINPROGRESS;
constexpr int plat_err_would_block = EWOULDBLOCK;
#endif

// True for the codes of a file that another program holds open (Windows only: Linux lets
// a running program's files be replaced).
constexpr bool plat_err_in_use(int code) {
#ifdef _WIN32
    return code == plat_err_sharing || code == plat_err_lock;
#else
    return code == ETXTBSY;
#endif
}
