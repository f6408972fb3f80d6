// An init program for the launcher's tests: writes how it was started to
// "init-record.txt" beside itself, as
//   pid <process id>
//   argc <count>
//   arg [<text>]      one line per argument
// and prints nothing.
#include <unistd.h>

#include <climits>
#include <fstream>
#include <string>

int main(int argc, char** argv)
{
    char self[PATH_MAX];
    const auto length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0)
        return 2;
    std::string folder(self, static_cast<std::size_t>(length));
    folder.erase(folder.rfind('/'));

    std::ofstream record(folder + "/init-record.txt");
    record << "pid " << ::getpid() << "\nargc " << argc << "\n";
    for (int i = 0; i < argc; ++i)
        record << "arg [" << argv[i] << "]\n";
    return record ? 0 : 3;
}
