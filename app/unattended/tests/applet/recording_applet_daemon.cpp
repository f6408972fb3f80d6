// Stands in for an applet's daemon. Appends to the file that
// HELMORA_TEST_APPLET_RECORD names one line "arg <text>" per argument and,
// for the file named after "-SecretParamsFile", a line "secret-mode <octal>"
// and a copy of the file beside the record ("<record>.secrets"). Ends with 0.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

int main(int argc, char** argv)
{
    const char* record = std::getenv("HELMORA_TEST_APPLET_RECORD");
    if (record == nullptr)
        return 2;
    std::ofstream out(record, std::ios::app);
    for (int i = 1; i < argc; ++i)
        out << "arg " << argv[i] << "\n";
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "-SecretParamsFile") != 0)
            continue;
        struct stat status {};
        if (::stat(argv[i + 1], &status) == 0) {
            char mode[16];
            std::snprintf(mode, sizeof mode, "%o", static_cast<unsigned>(status.st_mode & 07777));
            out << "secret-mode " << mode << "\n";
        }
        std::ifstream secrets(argv[i + 1], std::ios::binary);
        std::ofstream copy(std::string(record) + ".secrets", std::ios::binary | std::ios::trunc);
        copy << std::string(std::istreambuf_iterator<char>(secrets), std::istreambuf_iterator<char>());
    }
    return 0;
}
