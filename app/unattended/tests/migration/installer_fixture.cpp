// The sibling product's installer as the migration tests ship it in their
// archives: it writes down how it was started and ends as its bundle tells.
//
// Its bundle's "Contents/Resources/behaviour" holds lines:
//   record <file>              where to write the record (replaced whole)
//   exit <n>                   then exit with n
//   signal <n>                 then end by signal n
//   wait <file> <n>            then wait until <file> exists and exit with n
// The record has one line per fact: "pid <n>", "cwd <folder>", "arg <text>"
// per argument, "env <entry>" per environment entry, "fd <n>" per open
// descriptor, and "attribute <value>" (or "attribute-error <errno>") for
// the bundle's attribute "user.com.varlo.quenlo".
#include <dirent.h>
#include <signal.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

extern char** environ;

namespace {

namespace fs = std::filesystem;

std::string attributeLine(fs::path const& bundle)
{
    char value[4096];
    ssize_t const size = ::getxattr(bundle.c_str(), "user.com.varlo.quenlo", value, sizeof value);
    if (size < 0)
        return "attribute-error " + std::to_string(errno);
    return "attribute " + std::string(value, static_cast<std::size_t>(size));
}

std::string descriptorLines()
{
    std::string lines;
    DIR* const folder = ::opendir("/proc/self/fd");
    if (!folder)
        return lines;
    while (dirent const* entry = ::readdir(folder)) {
        if (entry->d_name[0] == '.' || std::atoi(entry->d_name) == ::dirfd(folder))
            continue;
        lines += std::string("fd ") + entry->d_name + "\n";
    }
    ::closedir(folder);
    return lines;
}

} // namespace

int main(int argc, char** argv)
{
    fs::path const bundle = fs::read_symlink("/proc/self/exe").parent_path().parent_path().parent_path();
    std::string record;
    std::string ending = "exit";
    std::string waitFor;
    int number = 0;
    std::ifstream behaviour(bundle / "Contents" / "Resources" / "behaviour");
    for (std::string line; std::getline(behaviour, line);) {
        std::istringstream words(line);
        std::string word;
        words >> word;
        if (word == "record")
            words >> record;
        else if (word == "exit" || word == "signal")
            ending = word, words >> number;
        else if (word == "wait")
            ending = word, words >> waitFor >> number;
    }
    behaviour.close(); // the record lists only what the installer was given

    std::string facts = "pid " + std::to_string(::getpid()) + "\n";
    facts += "cwd " + fs::current_path().string() + "\n";
    for (int i = 0; i < argc; ++i)
        facts += std::string("arg ") + argv[i] + "\n";
    for (char** entry = environ; *entry; ++entry)
        facts += std::string("env ") + *entry + "\n";
    facts += descriptorLines();
    facts += attributeLine(bundle) + "\n";
    if (!record.empty()) {
        std::string const partial = record + ".partial";
        std::ofstream(partial) << facts;
        std::rename(partial.c_str(), record.c_str());
    }

    if (ending == "signal")
        ::kill(::getpid(), number);
    if (ending == "wait")
        while (!fs::exists(waitFor))
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return number;
}
