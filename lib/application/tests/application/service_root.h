#pragma once
// What the in-process and the real-program start-up tests both lay out in
// their temporary system root, and how both read the files their programs write.

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures/console_user.h"
#include "fixtures/temp_dir.h"
#include "osapi/desktop_session.h"

namespace service_root {

namespace fs = std::filesystem;

// The console user of a prepared root and where its agents' files go.
struct ConsoleUser {
    osapi::ConsoleUser user;
    fs::path agentFolder;
};

// The root as fixtures::prepareSystemRoot makes it; the console user is this
// user, or one that is not root when the tests run as root.
inline ConsoleUser prepare(fs::path const& root)
{
    const auto prepared = fixtures::prepareSystemRoot(root);
    return {prepared.console.account, prepared.consoleHome / "Library/LaunchAgents"};
}

// The fields of `line` between the separators.
inline std::vector<std::string> split(std::string const& line, char separator)
{
    std::vector<std::string> fields;
    std::istringstream in(line);
    for (std::string field; std::getline(in, field, separator);)
        fields.push_back(field);
    return fields;
}

// The lines of `file`; none when there is no such file.
inline std::vector<std::string> linesOf(fs::path const& file)
{
    return fs::exists(file) ? split(fixtures::readFile(file), '\n') : std::vector<std::string>{};
}

// The calls the recording launchctl wrote to `record`, each as its
// arguments; none when there is no record.
inline std::vector<std::vector<std::string>> launchctlCalls(fs::path const& record)
{
    std::vector<std::vector<std::string>> calls;
    for (auto const& line : linesOf(record))
        calls.push_back(split(line, '\t'));
    return calls;
}

} // namespace service_root
