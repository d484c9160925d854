// Which proxy a transfer goes through. The preferences' proxy (http.ProxyHost and ProxyPort,
// with netio.proxy.gProxyExclude) is the default; for one run the installer may set a proxy per
// scheme and a list of hosts reached directly (from --proxy and the http_proxy, https_proxy and
// no_proxy variables), each of which outranks the preferences for what it covers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// A proxy's host (a name, a dotted address or an IPv6 address in brackets) and port; port 0
// means no proxy: the transfer goes straight to the server.
struct net_proxy_address {
    std::string host;
    uint16_t port = 0;
};

// What outranks the preferences in this run; each part unset leaves the preferences' say.
struct net_proxy_run {
    std::optional<net_proxy_address> http;  // for http:// servers
    std::optional<net_proxy_address> https; // for https:// servers (a CONNECT tunnel)
    // Hosts and domains reached directly whatever proxy is set; "*" is every host.
    std::optional<std::vector<std::string>> no_proxy;
};

// Reads a proxy written as "host:port", "http://host:port" or "http://host:port/". False,
// with `why` saying what is wrong and `out` unchanged, for anything else: no port, a port
// out of 1..65535, another scheme (TLS or SOCKS to the proxy), credentials, a path.
bool net_parse_proxy(const std::string& text, net_proxy_address* out, std::string* why);

// The entries of a no_proxy value: separated by commas or white space, empty ones dropped.
std::vector<std::string> net_parse_no_proxy(const std::string& text);

// Whether `host` (a server name as net_parse_server gives it) is reached directly under
// `entries`: "*" matches every host; any other entry matches that host and every name under
// it ("example.com" and ".example.com" both match "a.example.com" and "example.com", not
// "badexample.com"). Case does not count; brackets around an IPv6 address and a trailing "."
// are ignored, on either side.
bool net_no_proxy_match(const std::vector<std::string>& entries, const std::string& host);

// The proxy of a transfer to `host`, over TLS when `tls`; port 0 for none.
net_proxy_address net_proxy_for(const std::string& host, bool tls);
