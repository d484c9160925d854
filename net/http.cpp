#include "net/http.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <set>

#include "alert/hl_alert.h"
#include "files/IO_UTILS.h"
#include "log/hl_log.h"
#include "net/net_state.h"
#include "net/proxy.h"
#include "platform/plat_files.h"
#include "platform/plat_socket.h"
#include "platform/plat_system.h"

http_class http;

namespace {
bool inited_any = false; // the slots have been cleared
bool soc_inited = false; // networking has been started
bool ot_inited = false;

// The version part of the user agent is the end of this line.
constexpr const char* product_version_line = "Nimbrel Version 8.20";

bool is_dirchar(char c) {
    return c == '\\' || c == ':' || c == '/';
}

void to_url_separators(std::string& s) {
    for (char& c : s)
        if (is_dirchar(c)) c = '/';
}

std::string user_agent() {
    std::string v = product_version_line;
    return "Installer-" + std::string("IBM/") + v.substr(v.size() - 4);
}

constexpr int max_redirects = 5;

// The line numbers net_check's fatal alerts give as their place: fixed, not where the code
// stands, so that a report names the same fault with the same number in every build.
constexpr int alert_line_bad_slot = 259;
constexpr int alert_line_server_sep = 274; // a separator at the end of the server name
constexpr int alert_line_path_sep = 275;   // no separator at the start of the path

// Where a slot's transfer goes now: the server and path asked for, or a redirect's target.
struct route_t {
    bool tls = false;
    std::string host;  // brackets kept around an IPv6 address
    uint16_t port = 0; // 0: the scheme's own
    std::string path;  // "/..." as sent (escaped once it comes from a Location)
    int hops = 0;
    std::vector<std::string> seen; // every address visited, to see a loop
    std::string dest;
    int64_t max_bytes = 0;
    bool resume = false;
    bool restarted = false; // a resume was refused once already
    bool ranged = false;    // the request asks for a range (a resume or a part)
    int64_t range_first = -1; // a part of the file asked for (net_check_range), or -1
    int64_t range_last = -1;
    bool sent = false;      // the request went out ahead, behind the transfer before
    bool refetched = false; // a bad answer to the request sent ahead was asked for again
};
route_t routes[http_slot_count];
std::unique_ptr<down_conn> kept[http_slot_count]; // each slot's open connection, if any

// A request out on a slot's connection behind its current transfer, waiting for its answer.
struct ahead_t {
    std::string key; // the connection's (down_conn::key)
    std::string path;
    std::string dest;
};
// Per slot, oldest first. They live with the connection: when it goes, so do they.
std::deque<ahead_t> ahead[http_slot_count];

// What the driver said a slot will be asked for next.
struct plan_t {
    std::string key; // where the files are: scheme, host, port
    bool tls = false;
    std::string host;
    uint16_t port = 0;
    std::vector<net_next_file> files; // paths with URL separators
};
plan_t plans[http_slot_count];

std::set<std::string> no_pipeline; // keys of the servers asked one request at a time

// The port given, or the scheme's own.
uint16_t port_or_default(bool tls, uint16_t port) {
    return port ? port : (tls ? 443 : 80);
}

uint16_t port_of(const route_t& r) {
    return port_or_default(r.tls, r.port);
}

std::string authority(const route_t& r) {
    return r.port ? r.host + ":" + std::to_string(r.port) : r.host;
}

// A server's place as a connection's key names it (no proxy).
std::string place_key(bool tls, const std::string& host, uint16_t port) {
    return (tls ? "https://" : "http://") + host + ":" + std::to_string(port);
}

std::string place_key(const route_t& r) {
    return place_key(r.tls, r.host, port_of(r));
}

// The scheme and authority, as a server name is given.
std::string origin(const route_t& r) {
    return (r.tls ? "https://" : "http://") + authority(r);
}

std::string url(const route_t& r) {
    return (r.tls ? "https://" : "http://") + authority(r) + r.path;
}

// The same with the port always named, for the reason of a failure.
std::string url_with_port(const route_t& r) {
    return (r.tls ? "https://" : "http://") + r.host + ":" + std::to_string(port_of(r)) + r.path;
}

bool starts_nocase(const std::string& s, const char* prefix) {
    size_t i = 0;
    for (; prefix[i]; ++i) {
        if (i >= s.size()) return false;
        char c = s[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

// `text` for a log line: a byte that is no printable ASCII shows as \xHH.
std::string printable(const std::string& text) {
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u < 0x7F) {
            out += c;
        } else {
            out += "\\x";
            out += hex[u >> 4];
            out += hex[u & 15];
        }
    }
    return out;
}

// "/a/./b/../c" is "/a/c"; the query is left alone.
std::string remove_dot_segments(const std::string& target) {
    const size_t q = target.find('?');
    const std::string path = target.substr(0, q);
    std::vector<std::string> out;
    size_t at = 1;
    while (at <= path.size()) {
        size_t slash = path.find('/', at);
        if (slash == std::string::npos) slash = path.size();
        const std::string seg = path.substr(at, slash - at);
        const bool last = slash == path.size();
        if (seg == "..") {
            if (!out.empty()) out.pop_back();
            if (last) out.emplace_back();
        } else if (seg == ".") {
            if (last) out.emplace_back();
        } else {
            out.push_back(seg);
        }
        at = slash + 1;
    }
    std::string joined;
    for (const std::string& seg : out)
        joined += "/" + seg;
    if (joined.empty()) joined = "/";
    return joined + (q == std::string::npos ? "" : target.substr(q));
}

// The target of `location` seen from `from`: absolute (http, https), scheme-relative,
// absolute path or relative path. False, with the reason, for anything else.
bool resolve_location(const route_t& from, std::string location, route_t* to, std::string* why) {
    if (const size_t hash = location.find('#'); hash != std::string::npos) location.resize(hash);
    while (!location.empty() && (location.back() == ' ' || location.back() == '\t'))
        location.pop_back();
    *to = from;
    std::string rest;
    if (starts_nocase(location, "http://") || starts_nocase(location, "https://")) {
        to->tls = starts_nocase(location, "https://");
        rest = location.substr(to->tls ? 8 : 7);
    } else if (location.rfind("//", 0) == 0) {
        rest = location.substr(2);
    } else if (location.rfind('/', 0) == 0) {
        to->path = remove_dot_segments(location);
        return true;
    } else if (location.find(':') < location.find_first_of("/?")) {
        *why = "an address this program cannot fetch: " + printable(location);
        return false;
    } else {
        const std::string base = from.path.substr(0, from.path.find('?'));
        to->path = remove_dot_segments(base.substr(0, base.rfind('/') + 1) + location);
        return true;
    }
    const size_t end = rest.find_first_of("/?");
    const std::string auth = rest.substr(0, end);
    std::string path = end == std::string::npos ? "/" : rest.substr(end);
    if (path[0] == '?') path = "/" + path;
    net_server s = net_parse_server((to->tls ? "https://" : "http://") + auth);
    if (!net_host_name_ok(s.host) ||
        (s.port == 0 && auth.find(':') != std::string::npos && auth.back() != ']')) {
        *why = "an address this program cannot fetch: " + printable(location);
        return false;
    }
    to->host = s.host;
    to->port = s.port;
    to->path = remove_dot_segments(path);
    return true;
}

std::string read_small_file(const std::string& path) {
    std::string out;
    if (FILE* f = plat_fopen(path.c_str(), "rb")) {
        char buf[1100];
        const size_t n = std::fread(buf, 1, sizeof buf, f);
        std::fclose(f);
        if (n < sizeof buf) out.assign(buf, n);
    }
    return out;
}

int64_t file_bytes(const std::string& path) {
    int64_t size = -1;
    return plat_file_size(path.c_str(), &size) == 0 ? size : -1;
}

std::map<std::string, std::string> request_fields(const route_t& r) {
    std::map<std::string, std::string> fields;
    fields["Host"] = authority(r);
    fields["User-agent"] = user_agent();
    fields["Connection"] = "keep-alive";
    // The files are to arrive as they are; a server that sends gzip or deflate anyway is
    // decoded (down_class), any other coding refused.
    fields["Accept-Encoding"] = "identity";
    return fields;
}

// Starts the transfer of the slot's route, on its kept connection when that leads there:
// when the request went out ahead on it, the transfer takes its answer from there.
down_class* start_transfer(int32_t slot, bool fresh = false) {
    route_t& r = routes[slot];
    down_options o;
    o.tls = r.tls;
    o.escaped_path = r.hops > 0;
    o.keep_alive = true;
    o.follow_redirects = true;
    o.key = place_key(r);
    if (const net_proxy_address proxy = net_proxy_for(r.host, r.tls); proxy.port != 0)
        o.key += " via " + proxy.host + ":" + std::to_string(proxy.port);
    if (r.resume && !r.dest.empty()) {
        o.resume = true;
        o.validator_file = net_validator_file(r.dest);
        o.validator = read_small_file(o.validator_file);
        const int64_t have = file_bytes(r.dest);
        if (!o.validator.empty() && have > 0) o.resume_from = have;
    }
    o.range_first = r.range_first;
    o.range_last = r.range_last;
    r.ranged = o.resume_from > 0 || r.range_first >= 0;
    r.sent = false;
    std::deque<ahead_t>& out = ahead[slot];
    if (!out.empty()) {
        const ahead_t& a = out.front();
        if (!fresh && kept[slot] && r.hops == 0 && a.key == o.key && a.path == r.path &&
            a.dest == r.dest) {
            out.pop_front();
            r.sent = true;
            o.sent = true;
            o.reuse = std::move(kept[slot]);
        } else {
            // Answers are on their way that nobody will ask for: the connection goes.
            out.clear();
            kept[slot].reset();
        }
    }
    if (!fresh && kept[slot] && kept[slot]->key == o.key && kept[slot]->socket->IsIdleOpen())
        o.reuse = std::move(kept[slot]);
    kept[slot].reset();

    auto* d = new down_class(r.host.c_str(), port_of(r), r.path.c_str(), false, request_fields(r),
                             nullptr, 0, r.dest.c_str(), std::move(o));
    d->mMaxBody = r.max_bytes;
    d->mAhead = static_cast<int32_t>(out.size());
    return d;
}

// Whether the slot's transfer may have requests go out behind it to the plan's place.
bool may_send_ahead(int32_t slot, down_class* d) {
    const route_t& r = routes[slot];
    const plan_t& p = plans[slot];
    if (p.files.empty() || r.hops > 0 || r.ranged || r.tls != p.tls || r.host != p.host ||
        port_of(r) != port_or_default(p.tls, p.port))
        return false;
    if (no_pipeline.count(p.key) != 0 || net_proxy_for(r.host, r.tls).port != 0) return false;
    return d->CanSendAhead();
}

// Sends the plan's next requests on the slot's connection, behind its transfer, while fewer
// than net_pipeline_depth are out. Only when the requests out are where the plan begins.
void send_ahead(int32_t slot, down_class* d) {
    if (!may_send_ahead(slot, d)) return;
    const plan_t& p = plans[slot];
    std::deque<ahead_t>& out = ahead[slot];
    if (out.size() > p.files.size()) return;
    for (size_t i = 0; i < out.size(); ++i)
        if (out[i].path != p.files[i].path || out[i].dest != p.files[i].dest_file) return;
    for (size_t i = out.size(); i < p.files.size() && out.size() < net_pipeline_depth; ++i) {
        const net_next_file& f = p.files[i];
        // A file that is there in part is continued with a range, in a transfer of its own.
        if (!f.dest_file.empty() &&
            (file_bytes(f.dest_file) >= 0 || file_bytes(net_validator_file(f.dest_file)) >= 0))
            return;
        route_t next = routes[slot];
        next.path = f.path;
        down_options o;
        o.tls = next.tls;
        d->SendAhead(down_request_text(next.host, port_of(next), next.path.c_str(), false,
                                       request_fields(next), nullptr, 0, o));
        out.push_back({p.key, f.path, f.dest_file});
    }
}

// The slot's connection ended with requests out on it: they are lost (the driver asks for
// them again). A server that does that early in a connection is asked one at a time.
void ahead_lost(int32_t slot, int answers, const char* why) {
    const route_t& r = routes[slot];
    if (answers < net_pipeline_trust_answers)
        http.net_pipeline_off(origin(r), std::string(why) + " after " + std::to_string(answers) +
                                             (answers == 1 ? " answer" : " answers"));
    ahead[slot].clear();
}
} // namespace

void net_pipeline_forget() {
    for (int32_t slot = 0; slot < http_slot_count; ++slot) {
        ahead[slot].clear();
        plans[slot] = plan_t{};
        kept[slot].reset();
    }
    no_pipeline.clear();
}

void http_class::net_plan(int32_t slot, const std::string& server,
                          std::vector<net_next_file> files) {
    if (slot < 0 || slot >= http_slot_count) return;
    plan_t& p = plans[slot];
    const net_server s = net_parse_server(server);
    p.tls = s.tls;
    p.host = s.host;
    if (p.host.empty() || p.host.front() != '[') to_url_separators(p.host);
    p.port = s.port;
    p.key = place_key(p.tls, p.host, port_or_default(p.tls, p.port));
    for (net_next_file& f : files)
        to_url_separators(f.path);
    p.files = std::move(files);
}

bool http_class::net_sent_ahead(int32_t slot, const std::string& path) const {
    if (slot < 0 || slot >= http_slot_count) return false;
    std::string p = path;
    to_url_separators(p);
    for (const ahead_t& a : ahead[slot])
        if (a.path == p) return true;
    return false;
}

bool http_class::net_pipelines(const std::string& server) const {
    const net_server s = net_parse_server(server);
    if (net_proxy_for(s.host, s.tls).port != 0) return false;
    return no_pipeline.count(place_key(s.tls, s.host, port_or_default(s.tls, s.port))) == 0;
}

void http_class::net_pipeline_off(const std::string& server, const std::string& why) {
    const net_server s = net_parse_server(server);
    const std::string key = place_key(s.tls, s.host, port_or_default(s.tls, s.port));
    if (!no_pipeline.insert(key).second) return;
    xer << "Pipelining turned off for " << key << ": " << why
        << "; one request at a time from now on\n";
}

bool UseProxy(const char* host, uint16_t) {
    if (http.ProxyPort == 0 || http.ProxyHost.empty()) return false;
    const std::string h = host ? host : "";
    for (const std::string& end : netio.proxy.gProxyExclude) {
        if (end.size() <= h.size() && h.compare(h.size() - end.size(), end.size(), end) == 0)
            return false;
    }
    return true;
}

std::string net_validator_file(const std::string& dest_file) {
    return dest_file + ".validator";
}

bool net_host_name_ok(const std::string& host) {
    if (host.empty() || host.size() > 255) return false;
    auto is = [](char c, const char* set) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
               (c != '\0' && std::strchr(set, c) != nullptr);
    };
    if (host.front() == '[') {
        if (host.size() < 4 || host.back() != ']') return false;
        for (size_t i = 1; i + 1 < host.size(); ++i)
            if (!is(host[i], ":.") || (host[i] > 'f' && host[i] <= 'z') ||
                (host[i] > 'F' && host[i] <= 'Z'))
                return false;
        return true;
    }
    for (const char c : host)
        if (!is(c, "-.")) return false;
    return true;
}

net_server net_parse_server(std::string name) {
    net_server s;
    if (starts_nocase(name, "https://")) {
        s.tls = true;
        name.erase(0, 8);
    } else if (starts_nocase(name, "http://")) {
        name.erase(0, 7);
    }
    s.port = http_take_port(name);
    s.host = name;
    return s;
}

uint16_t http_take_port(std::string& server) {
    const size_t colon = server.rfind(':');
    if (colon == std::string::npos) return 0;
    const size_t digits = server.size() - colon - 1;
    if (digits == 0 || digits > 5) return 0;
    long port = 0;
    for (size_t i = colon + 1; i < server.size(); ++i) {
        if (server[i] < '0' || server[i] > '9') return 0;
        port = port * 10 + (server[i] - '0');
    }
    if (port < 1 || port > 65535) return 0;
    server.resize(colon);
    return static_cast<uint16_t>(port);
}

net_verdict http_class::net_check(int32_t slot, std::string server, std::string path,
                                  const std::string& dest_file, int64_t max_bytes, bool resume) {
    return check(slot, std::move(server), std::move(path), dest_file, max_bytes, resume, -1, -1);
}

net_verdict http_class::net_check_range(int32_t slot, std::string server, std::string path,
                                        int64_t first, int64_t last) {
    if (first < 0 || last < first) first = last = -1; // nothing sound to ask: the whole file
    return check(slot, std::move(server), std::move(path), std::string(),
                 first < 0 ? 0 : last - first + 1, false, first, last);
}

net_verdict http_class::check(int32_t slot, std::string server, std::string path,
                              const std::string& dest_file, int64_t max_bytes, bool resume,
                              int64_t range_first, int64_t range_last) {
    if (slot < 0 || slot >= http_slot_count) {
        __MACIBM_alert(0, "Too many download objects requested!", "", "", "", alert_fatal, "http",
                       alert_line_bad_slot);
        return net_failed; // not reached: the alert ends the program
    }

    if (!inited_any) {
        inited_any = true;
        for (down_class*& d : down)
            d = nullptr;
        if (!soc_inited) {
            (void)VoskSocket::StartupNetworking(!ot_inited);
            ot_inited = true;
            soc_inited = true;
        }
    }

    route_t& r = routes[slot];
    if (down[slot] == nullptr) {
        net_server target = net_parse_server(server);
        server = target.host;
        if (!server.empty() && is_dirchar(server.back()))
            __MACIBM_alert(0, "net_check error! You have a dirchar at the end of the server name!",
                           "You should not!",
                           "Our convention is that a server name is simply a server name... "
                           "with no slash!",
                           server, alert_fatal, "http", alert_line_server_sep);
        if (path.empty() || !is_dirchar(path.front()))
            __MACIBM_alert(0,
                           "net_check error! You do not have a dirchar at the beginning of the "
                           "directory name!",
                           "You should!",
                           "Our convention is that a directory name does start with a slash "
                           "because it must include the hard drive,which is a dir char on unix!",
                           path, alert_fatal, "http", alert_line_path_sep);
        if (server.empty() || server.front() != '[') to_url_separators(server);
        to_url_separators(path);

        r = route_t{};
        r.tls = target.tls;
        r.host = server;
        r.port = target.port;
        r.path = path;
        r.dest = dest_file;
        r.max_bytes = max_bytes;
        r.resume = resume && !dest_file.empty(); // a body in memory has nothing to resume
        r.range_first = range_first;
        r.range_last = range_last;
        r.seen.push_back(url(r));
        if (!net_host_name_ok(r.host)) {
            // A name from a server list may be anything: it must not reach the request.
            fail_url[slot] = printable(url(r));
            fail_cause[slot] = "the server name holds characters no host name may hold";
            local_error[slot] = 0;
            answer_status[slot] = 0;
            xer << "Transfer failed: " << fail_url[slot] << ": " << fail_cause[slot] << "\n";
            return net_failed;
        }
        down[slot] = start_transfer(slot);
    }

    down_class* d = down[slot];
    if (d == nullptr) return net_running;
    d->DoProcessing();
    if (d->mAheadLost) {
        // Sent ahead, its request went down with a connection the server ended; the transfer
        // has asked again on a new one.
        d->mAheadLost = false;
        ahead_lost(slot, d->mLostAfter,
                   "the server ended the connection before answering requests sent ahead");
    }
    if (static_cast<size_t>(d->mAhead) != ahead[slot].size()) ahead[slot].clear();
    send_ahead(slot, d);
    if (!d->IsDone() && !d->IsComplete() && !d->IsErr()) return net_running;

    const int status = d->mResponseNum;
    // A resumed transfer the server cannot continue: once, the file starts again.
    if (d->mRestart && !r.restarted) {
        r.restarted = true;
        delete d;
        std::remove(r.dest.c_str());
        std::remove(net_validator_file(r.dest).c_str());
        down[slot] = start_transfer(slot);
        return net_running;
    }

    const bool redirect =
        status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
    std::string cause; // why the transfer failed, when the answer itself does not say
    if (redirect && d->mGotWholeHeader && d->mFileErr == 0) {
        const auto loc = d->mFields.find("Location");
        route_t next;
        std::string why;
        const std::string code = std::to_string(status);
        if (loc == d->mFields.end() || loc->second.empty()) {
            xer << "Redirect (" << status << ") without a Location from " << url(r) << "\n";
            cause = "a redirect (" + code + ") without a Location";
        } else if (!resolve_location(r, loc->second, &next, &why)) {
            xer << "Redirect (" << status << ") from " << url(r) << " to " << why << "\n";
            cause = "a redirect (" + code + ") to " + why;
        } else if (r.tls && !next.tls) {
            // What "https://" promised (the server proved who it is, nobody on the way read
            // or changed the bytes) would end at this hop.
            xer << "Redirect (" << status << ") from " << url(r) << " to " << url(next)
                << " refused: it leaves https for plain http\n";
            cause = "a redirect (" + code + ") to " + url(next) +
                    ", refused because it leaves https for plain http";
        } else if (r.hops >= max_redirects) {
            xer << "Too many redirects: " << url(r) << " leads on to " << url(next) << " after "
                << r.hops << "\n";
            cause = "more than " + std::to_string(max_redirects) + " redirects";
        } else if (std::find(r.seen.begin(), r.seen.end(), url(next)) != r.seen.end()) {
            xer << "Redirect loop: " << url(r) << " leads back to " << url(next) << "\n";
            cause = "a redirect loop back to " + url(next);
        } else {
            xer << "Redirected (" << status << ") from " << url(r) << " to " << url(next) << "\n";
            // The requests sent ahead would be redirected too, each one costing them all.
            if (r.hops == 0 && (!ahead[slot].empty() || r.sent))
                net_pipeline_off(origin(r), "it redirects the files asked for");
            kept[slot] = d->TakeConnection();
            delete d;
            next.hops = r.hops + 1;
            next.seen.push_back(url(next));
            r = next;
            down[slot] = start_transfer(slot);
            return net_running;
        }
    }

    if (status >= 200 && status <= 299 && d->IsComplete() && !d->IsErr()) {
        kept[slot] = d->TakeConnection();
        if (!kept[slot] && r.hops == 0 && !r.ranged) {
            const bool wanted = !ahead[slot].empty() || !plans[slot].files.empty();
            if (!ahead[slot].empty())
                ahead_lost(slot, d->mConnAnswers + 1,
                           "the server ended the connection with requests sent ahead on it");
            else if (wanted && !d->mServerKeeps && net_proxy_for(r.host, r.tls).port == 0)
                ahead_lost(slot, d->mConnAnswers + 1, "the server does not keep its connections");
        }
        arrived_ahead[slot] = r.sent;
        if (r.resume) std::remove(net_validator_file(r.dest).c_str());
        body[slot] = r.dest.empty() ? std::move(d->mBody) : std::string();
        delete d;
        down[slot] = nullptr;
        local_error[slot] = 0;
        answer_status[slot] = status;
        fail_cause[slot].clear();
        fail_url[slot].clear();
        return net_arrived;
    }

    // A bad answer to a request sent ahead (cut, garbled, too long, none at all) may be the
    // pipelining's fault: the file is asked for again, alone on a new connection, and the
    // server one request at a time. A whole error answer is the server's verdict on the file.
    const bool answered = d->mGotWholeHeader && d->mProblem.empty() && d->mFileErr == 0 &&
                          (status < 200 || status > 299);
    if (r.sent && !r.refetched && d->mLocalError == 0 && !answered) {
        const std::string why = d->Cause();
        net_pipeline_off(origin(r), "it answered a request sent ahead badly (" + why + ")");
        xer << "Asking again for " << url(r) << " on a new connection\n";
        delete d;
        kept[slot].reset();
        ahead[slot].clear();
        if (!r.dest.empty()) {
            std::remove(r.dest.c_str());
            std::remove(net_validator_file(r.dest).c_str());
        }
        r.refetched = true;
        down[slot] = start_transfer(slot, true);
        return net_running;
    }

    if (cause.empty()) cause = d->Cause();
    if (r.hops > 0) cause += " (redirected from " + r.seen.front() + ")";
    fail_url[slot] = url_with_port(r);
    fail_cause[slot] = cause;
    xer << "Transfer failed: " << fail_url[slot]
        << (r.dest.empty() ? std::string() : " into " + r.dest) << ": " << cause << " [state "
        << static_cast<int>(d->GetStat()) << ", error " << d->GetOSErr() << "]\n";
    local_error[slot] = d->mLocalError;
    answer_status[slot] = d->mGotWholeHeader ? status : 0;
    if (d->mLocalError != 0)
        xer << "Cannot write " << r.dest << ": " << error_str(d->mLocalError) << "\n";
    delete d;
    down[slot] = nullptr;
    return net_failed;
}

void http_class::net_wait(int max_ms) {
    std::vector<plat_socket_t> readers, writers;
    for (down_class* d : down) {
        if (d == nullptr || !d->mSocket || d->mSocket->mWinSocket == plat_no_socket) continue;
        const VOSK_Status s = d->mSocket->mSocketStatus;
        if (s == voskstatus_Connecting || !d->mOutBuf.empty())
            writers.push_back(d->mSocket->mWinSocket);
        else if (s == voskstatus_Connected)
            readers.push_back(d->mSocket->mWinSocket);
    }
    int err = 0;
    if (plat_socket_wait(readers.data(), readers.size(), writers.data(), writers.size(), max_ms,
                         &err) < 0)
        plat_sleep_ms(max_ms); // the wait failed: pace the passes as before
}
