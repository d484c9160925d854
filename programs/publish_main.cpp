// publish: writes a release's mirror folder (server list, zipped manifest, one archive per
// file). `publish --help` explains it.
#include <iostream>
#include <string>
#include <vector>

#include "platform/plat_process.h" // the arguments in UTF-8
#include "tools/publish.h"

int main(int argc, char** argv) {
    const std::vector<std::string> args = plat_command_line(argc, argv);
    std::vector<const char*> utf8;
    for (const std::string& a : args)
        utf8.push_back(a.c_str());
    return publish_main(static_cast<int>(utf8.size()), utf8.data(), std::cout, std::cerr);
}
