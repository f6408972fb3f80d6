// The entry points as a role executable uses them: through the dynamic loader.
#include <array>
#include <cstdio>
#include <dlfcn.h>
#include <memory>
#include <regex>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace {

using Entry = int (*)(int, char**);

// Opens the library with every symbol bound at load time and kept out of the global namespace;
// handle stays null on failure, which the test reports through dlerror.
struct Library {
    explicit Library(const char* path) : handle(::dlopen(path, RTLD_NOW | RTLD_LOCAL)) {}
    ~Library()
    {
        if (handle)
            ::dlclose(handle);
    }
    void* handle;
};

// Returns the command's standard output, or an empty text when popen fails; pclose runs when the
// pipe goes out of scope.
std::string run(std::string const& command)
{
    std::string output;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    std::array<char, 4096> buffer{};
    while (pipe && std::fgets(buffer.data(), buffer.size(), pipe.get()))
        output += buffer.data();
    return output;
}

TEST(EntryPoints, ExitCodeAndArgumentsPassThroughUnchanged)
{
    Library library(ENTRY_PROBE_PATH);
    ASSERT_NE(library.handle, nullptr) << ::dlerror();
    auto entry = reinterpret_cast<Entry>(::dlsym(library.handle, "ProbeEntry"));
    ASSERT_NE(entry, nullptr);

    char program[] = "/opt/probe";
    char eight[] = "8";
    char* withCode[] = {program, eight, nullptr};
    EXPECT_EQ(entry(2, withCode), 8);

    char* onlyPath[] = {program, nullptr};
    // With only the program path the probe gives 100 + 1 = 101.
    EXPECT_EQ(entry(1, onlyPath), 101);

    // No arguments at all give the main an empty vector.
    EXPECT_EQ(entry(0, onlyPath), 100);
    // A null argument array also reaches the main as an empty vector, whatever the count says.
    EXPECT_EQ(entry(3, nullptr), 100);
}

TEST(EntryPoints, LibrariesExportOnlyEntryPoints)
{
    for (const char* path : {ENTRY_PROBE_PATH, LIBHELMORA_PATH}) {
        const std::string symbols = run(std::string("nm -D --defined-only ") + path);
        std::istringstream lines(symbols);
        std::string line;
        while (std::getline(lines, line)) {
            // "<address> <type> <name>"
            const auto name = line.substr(line.find_last_of(' ') + 1);
            EXPECT_TRUE(std::regex_match(name, std::regex("[A-Za-z]+Entry"))) << path << ": " << name;
        }
    }
    // Guards against empty nm output: the probe's entry must appear as an exported text symbol.
    EXPECT_NE(run(std::string("nm -D --defined-only ") + ENTRY_PROBE_PATH).find(" T ProbeEntry"), std::string::npos);
}

} // namespace
