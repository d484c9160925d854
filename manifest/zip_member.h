// Zip member access: every file of a release travels as a zip archive holding that one file.
// zip_to_file writes the content of such an archive to a destination chosen by the caller.
#pragma once

#include <cstdint>
#include <string>

#include "files/IO_UTILS.h" // the error codes returned

// Extracts the first member with data of `zip_path` (members of size 0 and "__MACOSX/._"
// shadows are passed over) to `dest_path`. The member is inflated in pieces into a temporary
// file beside the destination, which replaces the destination only once the whole member has
// been read and its CRC checked; on any failure the destination is left exactly as it was and
// the temporary file is removed. A member made on Unix gives its execute bits to the file
// (unless zip_expect says otherwise). A folder of the user's own without write permission
// gets it for the replacement, and its mode back afterwards (logged).
// Returns 0, or: zip_err_open the archive cannot be opened; the reader's negative code when no
// member has data (UNZ_END_OF_LIST_OF_FILE) or the archive is damaged; zip_err_read fewer bytes
// than announced; UNZ_CRCERROR a CRC mismatch; an errno value when the file cannot be created,
// written or put in place.
// Every failure writes one line to the log.
int zip_to_file(const std::string& zip_path, const std::string& dest_path);

// Where an unpacked file's execute bits come from. The member's Unix mode is no part of what
// a release's signature covers, so a signed release gives them from its signed flag list and
// the member's mode is not read.
enum class zip_exec {
    from_member, // the member's Unix mode (a member not made on Unix gives none)
    none,        // no execute bits, whatever the member says
    all,         // the execute bits for everyone, whatever the member says
};

// What zip_to_file_checked expects of the member it unpacks.
struct zip_expect {
    std::string sig_want;    // 32 hex digits of MD5; empty: not checked
    std::string sha256_want; // 64 hex digits of SHA-256 the maker signed; empty: not checked
    uint64_t max_bytes = 0;  // the most the member may unpack to; 0: no limit
    zip_exec exec = zip_exec::from_member;
};

// zip_to_file, and before the destination is touched: the member may not unpack to more than
// `expect.max_bytes` (zip_err_too_large) and its data, hashed while it is inflated, must have
// the signature `expect.sig_want` and the signed digest `expect.sha256_want`, both hashed in the
// same pass (zip_err_signature). On either failure the destination is
// left exactly as it was.
int zip_to_file_checked(const std::string& zip_path, const std::string& dest_path,
                        const zip_expect& expect);

// zip_to_file_checked for any thread: it writes nothing to the log; the lines it would log (a
// failure, a folder whose missing write permission was added for the replacement) go to
// *log_line (when given) for the caller to write on the main thread.
int zip_unpack(const std::string& zip_path, const std::string& dest_path, const zip_expect& expect,
               std::string* log_line);

// zip_unpack of an archive held in memory, `zip_bytes`, when it is not null (`zip_name` then
// only names it in the log line); of the file `zip_name` otherwise.
int zip_unpack_from(const std::string& zip_name, const std::string* zip_bytes,
                    const std::string& dest_path, const zip_expect& expect, std::string* log_line);

// Where file_from_reader takes a file's bytes from, in order.
class member_reader {
  public:
    virtual ~member_reader() = default;
    // Up to `room` next bytes into `to`: how many (0 at the end), or -1 when they cannot be
    // read (the file is then refused as cut short, zip_err_read).
    virtual int read(char* to, unsigned room) = 0;
    // After the last byte: 0, or the code to fail with.
    virtual int finish() { return 0; }
    // How many bytes it gives in all; fewer or more fail with zip_err_read.
    virtual uint64_t size() const = 0;
    // The execute bits its file carries (zip_exec::from_member).
    virtual unsigned exec_bits() const { return 0; }
};

// zip_unpack of a file whose bytes come from `reader` (`source_name` names it in the log
// line): the same temporary file beside the destination, the same checks of `expect`, the
// same replacement in one step; a failed read leaves the destination as it was.
int file_from_reader(member_reader& reader, const std::string& source_name,
                     const std::string& dest_path, const zip_expect& expect,
                     std::string* log_line);

// 1 when `code`, returned by zip_to_file, says that the archive itself is at fault (it is no
// zip, damaged, cut short, fails its CRC, or holds the wrong data), so that fetching it again
// may help; 0 for a fault of the local disk or system (full, no access, read-only).
int zip_fault_is_archive(int code);

// Removes the unpacking temporary files that an interrupted run left in `folder`
// (".corvale-unzip-N.tmp"). Returns how many were removed.
int remove_stale_unzip_temps(const std::string& folder);
