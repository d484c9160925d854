#include "net/http.h"

#include "files/IO_UTILS.h"
#include "gui/hl_alert.h"
#include "gui/hl_log.h"

http_class http;
std::vector<std::string> gProxyExclude;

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
} // namespace

bool UseProxy(const char* host, uint16_t) {
    if (http.ProxyPort == 0 || http.ProxyHost.empty()) return false;
    const std::string h = host ? host : "";
    for (const std::string& end : gProxyExclude) {
        if (end.size() <= h.size() && h.compare(h.size() - end.size(), end.size(), end) == 0)
            return false;
    }
    return true;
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

int32_t http_class::net_check(int32_t slot, std::string server, std::string path,
                              const std::string& dest_file, int64_t max_bytes) {
    if (slot < 0 || slot >= http_slot_count) {
        __MACIBM_alert(0, "Too many download objects requested!", "", "", "", 3, "http", 259);
        return 2; // not reached: the alert ends the program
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

    if (down[slot] == nullptr) {
        const uint16_t given_port = http_take_port(server);
        if (!server.empty() && is_dirchar(server.back()))
            __MACIBM_alert(0, "net_check error! You have a dirchar at the end of the server name!",
                           "You should not!",
                           "Our convention is that a server name is simply a server name... "
                           "with no slash!",
                           server, 3, "http", 274);
        if (path.empty() || !is_dirchar(path.front()))
            __MACIBM_alert(0,
                           "net_check error! You do not have a dirchar at the beginning of the "
                           "directory name!",
                           "You should!",
                           "Our convention is that a directory name does start with a slash "
                           "because it must include the hard drive,which is a dir char on unix!",
                           path, 3, "http", 275);
        to_url_separators(server);
        to_url_separators(path);

        std::map<std::string, std::string> fields;
        fields["Host"] = given_port ? server + ":" + std::to_string(given_port) : server;
        fields["User-agent"] = user_agent();
        fields["Connection"] = "close";
        down[slot] = new down_class(server.c_str(), given_port ? given_port : 80, path.c_str(),
                                    false, fields, nullptr, 0, dest_file.c_str());
        down[slot]->mMaxBody = max_bytes;
    }

    down_class* d = down[slot];
    if (d == nullptr) return 0;
    d->DoProcessing();
    if (!d->IsDone() && !d->IsComplete() && !d->IsErr()) return 0;

    if (d->mResponseNum >= 200 && d->mResponseNum <= 299 && d->IsComplete() && !d->IsErr()) {
        delete d;
        down[slot] = nullptr;
        local_error[slot] = 0;
        return 1;
    }

    xer << "HTTP Error for " << dest_file << "\n"
        << "   IsDone     =" << (d->IsDone() ? 1 : 0) << "\n"
        << "   IsComplete =" << (d->IsComplete() ? 1 : 0) << "\n"
        << "   IsErr      =" << (d->IsErr() ? 1 : 0) << "\n"
        << "   GetStat    =" << static_cast<int>(d->GetStat()) << "\n"
        << "   GetOSErr   =" << d->GetOSErr() << "\n"
        << "   response   =" << d->GetResponseName() << "\n";
    local_error[slot] = d->mLocalError;
    if (d->mLocalError != 0)
        xer << "Cannot write " << dest_file << ": " << error_str(d->mLocalError) << "\n";
    delete d;
    down[slot] = nullptr;
    return 2;
}
