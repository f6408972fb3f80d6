#pragma once
// Zip archives from outside, with the system's unzip tool.
//
// Before anything is unpacked, the archive's listing is checked in one place
// (checkListing): an entry whose name is absolute, holds a ".." part (with
// '/' or '\' as separator: unzip may read a backslash of an archive made on
// another system as one), holds a NUL, or is a symbolic link makes the whole
// archive broken, and nothing of it is unpacked. So an archive can put files
// only inside the folder it is unpacked into, and never through a link
// it brought itself.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <system_error>

namespace archive {

// Why an archive's listing is refused; the category is listingCategory().
enum class ListingFault {
    Unreadable = 1, // not a zip archive libzip can list
    AbsoluteName,
    ParentPart,
    NulInName,
    Link,
};

std::error_category const& listingCategory();
std::error_code make_error_code(ListingFault fault);

// The listing check of an archive held in memory (the fuzz target's road)
// or on disk: no error when every entry stays inside its folder. The first
// refused entry is logged (logger "Archive") with its name.
std::error_code checkListing(std::span<std::byte const> archive);
std::error_code checkListing(std::filesystem::path const& archive);

// "unzip -t <archive>": the tool reads every entry and checks its data. The
// exit code, or none with the reason in `error` (archive/program.h).
std::optional<int> test(std::filesystem::path const& archive, std::error_code& error);

// Checks the listing, then runs "unzip -q -o <archive> -d <folder>", which
// replaces what is there under the same names. A refused listing gives none,
// with the fault in `error` (exitText() then says " refused: ...").
std::optional<int> unpack(std::filesystem::path const& archive, std::filesystem::path const& folder,
                          std::error_code& error);

} // namespace archive

template <>
struct std::is_error_code_enum<archive::ListingFault> : std::true_type {};
