// The state of the network layer: the time limits of a transfer and the proxies it may go
// through.
#pragma once

#include <string>
#include <vector>

#include "net/proxy.h" // net_proxy_run

// The stall limit of a transfer (netio.timing.stall_limit_ms) unless a test shortens it.
constexpr long long net_stall_default_ms = 60000;

struct netio_struct {
    struct {
        // A transfer that receives no byte for this long fails (ETIMEDOUT). Tests shorten it.
        long long stall_limit_ms = net_stall_default_ms;
        // A pass that must draw soon sets this (on the plat_time_sec clock; 0 for none): past
        // it, a poll takes one read and leaves the rest in the socket for the next pass.
        double poll_deadline = 0.0;
    } timing;
    struct {
        // What outranks the preferences in this run (--proxy and the environment).
        net_proxy_run run;
        // Host-name endings for which the preferences' proxy is bypassed (byte-exact). Empty
        // in the installer.
        std::vector<std::string> gProxyExclude;
    } proxy;
};
extern netio_struct netio;
