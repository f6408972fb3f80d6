// Points DISPLAY at the test X server before main runs: the fixture writes
// the server's display number to the file HELMORA_TEST_DISPLAY_FILE names.
// Without the variable or the file (listing the tests, a server not started)
// DISPLAY stays as it is.
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

const bool displaySet = [] {
    const char* file = std::getenv("HELMORA_TEST_DISPLAY_FILE");
    if (!file || !*file)
        return false;
    std::ifstream in(file);
    std::string number;
    if (!(in >> number) || number.find_first_not_of("0123456789") != std::string::npos)
        return false;
    return ::setenv("DISPLAY", (":" + number).c_str(), 1) == 0;
}();

} // namespace
