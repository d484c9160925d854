// The server list "serverlist.txt": names the release to install and the download servers
// that carry it, and draws the server in use at random so that users spread over the mirrors.
#pragma once

#include <string>

// Reads the list at `path` into `servers` (the release's name and the servers) and the
// num_servers and sel_server of stg, following the build switches get_beta and
// use_first_server. The driver calls it once the file has arrived. Returns 1 when read;
// 0 when the file is missing, empty or of another format (after the newer-format notice,
// which ends the program; the tables stay as they were).
int read_server_list(const std::string& path);

// The same with the two switches given (the build has them fixed).
int read_server_list_with(const std::string& path, int beta, int first_server_only);

// Seeds the C library's rand, which draws the servers, from the wall clock and the process
// id. Called once at start; read_server_list calls it when nothing has seeded the draw yet.
void seed_server_draw();

// Seeds the draw with a fixed value (tests), so that read_server_list leaves it alone.
void seed_server_draw(unsigned seed);

// A server index drawn among `count` servers: 0 for one server, else r * count / 32768 with
// r from rand() in 0..32767.
int draw_server(int count);

// A server other than `current` drawn among `count` servers, so that a failed transfer goes
// elsewhere; `current` itself when it is the only one.
int draw_other_server(int count, int current);
