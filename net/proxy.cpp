/*
 * Turns proxy text (a proxy address, a no_proxy list) into settings and picks the proxy a transfer
 * to a host goes through. net_proxy_for asks, in order: the run's no_proxy list, then the run's
 * proxy for the scheme, then the preferences' proxy through UseProxy. An empty address means a
 * direct connection.
 */
#include "net/proxy.h"

#include "net/http.h" // the preferences' proxy: http.ProxyHost, ProxyPort, UseProxy
#include "net/net_state.h"

namespace {

// Only ASCII letters change; other bytes, UTF-8 included, stay as they are.
std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// A host name as compared with no_proxy entries: lower case, without the brackets of an IPv6
// address or the "." that ends a fully qualified name.
std::string comparable_host(std::string h) {
    h = lower(h);
    if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
    if (!h.empty() && h.back() == '.') h.pop_back();
    return h;
}

} // namespace

bool net_parse_proxy(const std::string& text, net_proxy_address* out, std::string* why) {
    std::string rest = text;
    const size_t scheme_end = rest.find("://");
    if (scheme_end != std::string::npos) {
        if (lower(rest.substr(0, scheme_end)) != "http") {
            *why = "only an http:// proxy is supported, not " + rest.substr(0, scheme_end + 3);
            return false;
        }
        rest.erase(0, scheme_end + 3);
    }
    // Only one trailing slash is dropped; a second one then fails as a path.
    if (!rest.empty() && rest.back() == '/') rest.pop_back();
    if (rest.find('@') != std::string::npos) {
        *why = "a proxy with a user name or password is not supported";
        return false;
    }
    if (rest.find_first_of("/?# \t") != std::string::npos) {
        *why = "a proxy is host:port, without a path";
        return false;
    }
    const uint16_t port = http_take_port(rest);
    if (port == 0) {
        *why = "a proxy needs a port from 1 to 65535 (host:port)";
        return false;
    }
    // The size above 2 rejects "[]". A host that is not bracketed but holds a colon, as a bare
    // IPv6 address does, fails.
    const bool bracketed = rest.size() > 2 && rest.front() == '[' && rest.back() == ']';
    if (rest.empty() || (!bracketed && rest.find_first_of("[]:") != std::string::npos)) {
        *why = "a proxy needs a host name or address before its port";
        return false;
    }
    out->host = rest;
    out->port = port;
    return true;
}

std::vector<std::string> net_parse_no_proxy(const std::string& text) {
    std::vector<std::string> entries;
    std::string cur;
    // The appended comma flushes the last entry, and empty entries are dropped: "a, b,,c" gives a,
    // b, c.
    for (const char c : text + ",") {
        if (c == ',' || c == ' ' || c == '\t') {
            if (!cur.empty()) entries.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    return entries;
}

bool net_no_proxy_match(const std::vector<std::string>& entries, const std::string& host) {
    const std::string h = comparable_host(host);
    for (const std::string& e : entries) {
        if (e == "*") return true;
        std::string d = comparable_host(e);
        if (!d.empty() && d.front() == '.') d.erase(0, 1);
        if (d.empty()) continue;
        if (h == d) return true;
        if (h.size() > d.size() && h.compare(h.size() - d.size(), d.size(), d) == 0 &&
            h[h.size() - d.size() - 1] == '.')
            return true;
    }
    return false;
}

net_proxy_address net_proxy_for(const std::string& host, bool tls) {
    // A no_proxy match outranks both the run's proxies and the preferences' proxy.
    if (netio.proxy.run.no_proxy && net_no_proxy_match(*netio.proxy.run.no_proxy, host)) return {};
    const std::optional<net_proxy_address>& run =
        tls ? netio.proxy.run.https : netio.proxy.run.http;
    if (run) return *run;
    // The port is passed as 0, since UseProxy does not consult it.
    if (!UseProxy(host.c_str(), 0)) return {};
    return {http.ProxyHost, static_cast<uint16_t>(http.ProxyPort)};
}
