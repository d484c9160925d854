// Archives being unpacked off the main thread: when an archive has arrived, its extraction
// and its signature check run as a background job while the stream fetches its next entry.
// The main thread collects the finished jobs once per pass and only then counts the entry.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "manifest/zip_member.h"

struct unpack_work {
    int entry = 0;          // index into sim_info.files
    std::string zip;        // the archive; with `zip_bytes` set, only its name in messages
    std::string zip_bytes;  // the archive itself, when it was fetched into memory
    bool in_memory = false; // the archive is `zip_bytes`, not the file `zip`
    std::string dest;       // the file it becomes
    std::string source;     // where the archive came from, for messages
    std::string server;     // the server it came from, for the log
    zip_expect expect;      // signature and size the unpacked data must have
    bool delete_zip = true; // false for an archive on the disc
    // The file's bytes come from here instead of an archive (a file put together from its
    // chunks); `zip` then only names where they came from.
    std::unique_ptr<member_reader> reader;
    bool by_chunks = false;
    // Written by the job, read by the main thread once it has finished.
    int code = 0;
    std::string log_line; // what the log gets for a failure
};

// Hands `work` to a background job (at once on the calling thread when the job runner is not
// running).
void unpack_start(std::unique_ptr<unpack_work> work);

// Archives handed out and not collected yet.
int unpack_pending();

// The entries whose archives are handed out and not collected yet.
std::vector<int> unpack_entries();

// Calls `done` on the calling (main) thread for every job that has finished, then forgets it.
void unpack_collect(const std::function<void(unpack_work&)>& done);

// Waits for every job to finish and forgets them unseen (their log lines are written): the
// pass is being reset or the program ends. Each file is then whole, old or new.
void unpack_wait_all();
