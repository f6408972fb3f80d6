// Prints the running program's paths, one "<name>=<path>" line each, so that
// tests can run copies of it from bundle and bare layouts.

#include <iostream>
#include <string>

#include "common/util/application_paths.h"

int main()
{
    using namespace common::util;
    std::cout << "executable=" << getExecutablePathAndFilename().string() << '\n'
              << "executableFolder=" << getExecutablePath().string() << '\n'
              << "bundle=" << getApplicationBundlePath().string() << '\n'
              << "main=" << getApplicationMainPath().string() << '\n'
              << "resources=" << getResourcePath().string() << '\n'
              << "userWrite=" << getUserWritePath().string() << '\n';
    return 0;
}
