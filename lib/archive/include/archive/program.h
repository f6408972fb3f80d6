#pragma once
// Running a program for the archive roads: from an argument vector, never
// through a shell, so that no path or name it is given can become command
// text. Its standard streams lead nowhere and it inherits no other
// descriptor of ours.

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace archive {

// Runs `program` with `arguments` and waits for it: its exit code (the
// signal's number when a signal ended it), or none, with the reason in
// `error`, when it could not be started or waited for. Only 0 is success,
// as with the wait status `system` gives.
std::optional<int> run(std::filesystem::path const& program, std::vector<std::string> const& arguments,
                       std::error_code& error);

// The tail of a failure text for what run() gave: " failed with exit code: N",
// " refused: <reason>" for an archive unpack() refused, else
// " could not be run: <reason>".
std::string exitText(std::optional<int> code, std::error_code const& error);

} // namespace archive
