// publish: writes a release's mirror folder (server list, zipped manifest, one archive per
// file). `publish --help` explains it.
#include <iostream>

#include "tools/publish.h"

int main(int argc, char** argv) {
    return publish_main(argc, argv, std::cout, std::cerr);
}
