// The maker's side of the release formats: publishes a release folder as a mirror folder that
// an ordinary web server can serve, holding the server list, the zipped manifest and one zip
// archive per file.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "files/chunker.h"
#include "tools/chunk_store.h" // the chunking defaults

// Install option and target system for the files whose path (relative to the release folder,
// "/" separators) matches `pattern`: "*" stands for any run of characters, "/" included,
// "?" for one character. The first matching rule wins; without one a file gets 0 and 0.
struct publish_rule {
    std::string pattern;
    int use_type = 0;
    int os_type = 0;
};

struct publish_server {
    std::string host; // host or host:port
    std::string desc; // the line shown beside the server's button
};

struct publish_options {
    std::string release_dir; // the release as it is to be installed
    std::string name;        // the release name: folder name on the servers and after install
    std::string out_dir;     // the mirror folder written
    std::string previous;    // the previous directory.txt or directory.txt.zip (optional)
    std::string path = "/";  // path on every server under which the releases lie
    std::string top;         // first component of every manifest path; empty: the name
    int version = 0;         // release number of new lines; 0: previous highest + 1, else 1
    std::vector<publish_rule> rules;
    std::vector<publish_server> servers;
    // The secret key (tools/keygen) to sign with; empty: the release is published unsigned.
    // Signed, serverlist.txt.sig, NAME/directory.txt.zip.sig, NAME/directory.sha256,
    // NAME/directory.exec and NAME/directory.exec.sig are written too, the release number of
    // the statements being `version` as worked out above.
    std::string sign_key;
    int valid_days = 30;   // the server list's signature expires this many days after signing
    int64_t sign_time = 0; // Unix seconds of the signing; 0: now
    // Files of at least `chunk_min_file` bytes also get a chunk index beside their archive,
    // their chunks kept in the mirror's chunk store (OUT<PATH>chunks/); false: archives only.
    bool chunks = true;
    cdc_params chunk_sizes = chunk_sizes_default;
    uint64_t chunk_min_file = chunk_min_file_default;
    unsigned chunk_hash_bytes = chunk_hash_bytes_default;
    int threads = 0;       // files archived at once; 0: one per processor
};

// Publishes as described in publish_usage(). Progress and files left out go to `out`,
// failures to `err`. Returns 0 on success, 1 on failure.
int publish_release(const publish_options& options, std::ostream& out, std::ostream& err);

// The command line: parses `argv` and publishes. 0 success, 1 failure, 2 bad usage.
int publish_main(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

// The text of --help.
std::string publish_usage();

// 1 when `text` matches `pattern` ("*" any run, "?" one character).
bool publish_pattern_match(const std::string& pattern, const std::string& text);
