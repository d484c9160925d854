// Zip member access: every file of a release travels as a zip archive holding that one file.
// zip_to_file writes the content of such an archive to a destination chosen by the caller.
#pragma once

#include <string>

// Extracts the first member with data of `zip_path` (members of size 0 and "__MACOSX/._"
// shadows are passed over) to `dest_path`. The member is inflated in pieces into a temporary
// file beside the destination, which replaces the destination only once the whole member has
// been read and its CRC checked; on any failure the destination is left exactly as it was and
// the temporary file is removed. A member made on Unix gives its execute bits to the file.
// Returns 0, or: 20001 the archive cannot be opened; the reader's negative code when no member
// has data (-100) or the archive is damaged; 20002 fewer bytes than announced; -105 a CRC
// mismatch; an errno value when the file cannot be created, written or put in place.
// Every failure writes one line to the log.
int zip_to_file(const std::string& zip_path, const std::string& dest_path);
