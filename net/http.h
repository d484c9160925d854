// The download slots and the proxy setting: the installer's whole interface to the network.
// One global object, `http`, holds the proxy settings and six slots.
#pragma once

#include <cstdint>
#include <string>

class down_class;

class http_class {
public:
    std::string ProxyHost;  // host name or dotted address; empty when no proxy is set
    int32_t ProxyPort = 0;  // 0 when no proxy is set
    down_class* down[6] = {};
};

extern http_class http;
