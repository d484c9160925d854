// The install passes: make the folders the release needs, then per stream fetch (or copy from
// the DVD) each needed file's archive, unpack it in place, delete the files the release no
// longer has, and at the end remove the folders that left empty and name the folder after
// the release.
#pragma once

#include <string>

#include "driver/retry_pace.h"
#include "manifest/zip_member.h"

// A file whose archive could not be fetched, or arrived damaged, and is tried again after a
// pause of its own: other files arriving meanwhile do not cut that pause short.
struct download_fault {
    retry_pace pace;
    std::string archive; // the archive's path on its server
    std::string server;  // the server of the last attempt
    std::string why;     // the last failure, as a clause: "it could not be downloaded"
};

// The failing file that has paused longest (the one that failed most often), or null while
// every file fetched so far has arrived whole.
const download_fault* worst_download_fault();

// Forgets every failure: a new pass or destination starts without pauses.
void clear_download_faults();

// Makes the destination folder with its parents and every folder the release needs.
// Returns 0, or the first error code of a folder that could not be made.
int make_dirs();

// One turn of every active stream of the pass (net 0: from the DVD; 1: over the internet).
// An archive is unpacked only when its data has the entry's signature and size; a damaged or
// wrong archive is fetched again from another server, and the destination file stays as it
// was. A fault of the local disk raises a logged alert and sets got_failed_install.
// Returns nonzero when the pass is over, or got_failed_install after a failed extraction.
int grab_files(int net);

// Unpacks `zip` over `dest` (checked against `expect`) and deletes `zip`. A fault of the local
// disk or system raises a logged alert and sets got_failed_install; a damaged or wrong archive
// only reports its code in *unzip_error (when given), and the destination stays as it was.
// Returns the result of deleting the archive.
int extract_and_delete_file(const std::string& zip, const std::string& dest,
                            const zip_expect& expect = {}, int* unzip_error = nullptr);

// The stream reset at the start and end of a pass (and on quit and a new destination): waits
// for the unpacking jobs and puts the streams back. It deletes nothing: partial archives stay
// in the download folder to be continued.
void reset_streams();
