// Clock, processor count and the environment.
#pragma once

#include <string>
#include <vector>

// Seconds on a monotonic clock since an arbitrary start; never goes backwards.
double plat_time_sec();

// Monotonic milliseconds, for waits and time-outs.
long long plat_time_ms();

// Sleeps the calling thread for `ms` milliseconds.
void plat_sleep_ms(int ms);

// Number of processors (at least 1), or the count set by plat_set_cpu_count.
int plat_cpu_count();

// Makes plat_cpu_count answer `count` (tests of the one-processor case; 0 restores it).
void plat_set_cpu_count(int count);

// Lets the calling thread give way to the others: background work (unpacking archives) then
// runs on what the window and the transfers leave of the processors. Best effort.
void plat_background_thread();

// The value of the environment variable `name`; empty when it is unset or empty.
std::string plat_env(const char* name);

// The certificates the system itself trusts for TLS, each in DER form: on Windows the "ROOT"
// store's; empty on Linux, where the TLS library reads the system's bundle itself.
std::vector<std::vector<unsigned char>> plat_system_root_certificates();
