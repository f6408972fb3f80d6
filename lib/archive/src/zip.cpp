/*
 * Refuses zip archives whose entries could be written outside the folder they are unpacked into,
 * and runs the unzip tool to test or unpack archives. Both checkListing overloads open the archive
 * with libzip, from a byte span or from a regular file's descriptor, and hand it to checkEntries.
 * checkEntries walks the entries in index order, returns the first refused one as a ListingFault
 * error_code and logs its name. unpack runs the file check first and starts the tool only when
 * that passes, while test runs the tool with no check. Every path reaches the tool through
 * operand, so a leading dash is never read as an option.
 */
#include "archive/zip.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <zip.h>

#include <memory>
#include <string_view>

#include "archive/program.h"
#include "common/logging/ilogger.h"
#include "osapi/files.h"

namespace archive {

namespace fs = std::filesystem;

namespace {

constexpr char kUnzip[] = "/usr/bin/unzip";

// A path as the tool's operand: absolute, or starting with "./", so that it is
// never read as an option.
std::string operand(fs::path const& path)
{
    // For example "-q it's.zip" becomes "./-q it's.zip", while "/tmp/a.zip" is passed unchanged.
    return (path.is_absolute() ? path : "." / path).string();
}

class ListingCategory final : public std::error_category {
public:
    char const* name() const noexcept override { return "archive listing"; }
    std::string message(int value) const override
    {
        // The int comes from an error_code of this category; a value outside ListingFault falls
        // past the switch to the generic text.
        switch (static_cast<ListingFault>(value)) {
        case ListingFault::Unreadable:
            return "the archive's listing cannot be read";
        case ListingFault::AbsoluteName:
            return "an entry has an absolute name";
        case ListingFault::ParentPart:
            return "an entry's name has a \"..\" part";
        case ListingFault::NulInName:
            return "an entry's name holds a NUL";
        case ListingFault::Link:
            return "an entry is a symbolic link";
        }
        return "unknown listing fault";
    }
};

common::FmtLogger& logger()
{
    static common::FmtLogger instance("Archive");
    return instance;
}

struct ZipCloser {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
using ZipHandle = std::unique_ptr<zip_t, ZipCloser>;

bool isSeparator(char c)
{
    return c == '/' || c == '\\';
}

bool hasParentPart(std::string_view name)
{
    // Each part between separators, '/' and '\\' alike, is compared whole with "..". Looping while
    // start <= size also visits the part after the last separator: "app/.." yields "app" then
    // "..", while "app/x..y/z" yields "app", "x..y" and "z" and passes.
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = start;
        while (end < name.size() && !isSeparator(name[end]))
            ++end;
        if (name.substr(start, end - start) == "..")
            return true;
        start = end + 1;
    }
    return false;
}

// The first refused entry of an opened archive, logged with its name.
std::error_code checkEntries(zip_t* archive, std::string_view what)
{
    // A negative count means libzip could not count the entries.
    zip_int64_t const count = zip_get_num_entries(archive, 0);
    if (count < 0)
        return ListingFault::Unreadable;
    for (zip_uint64_t index = 0; index < static_cast<zip_uint64_t>(count); ++index) {
        // libzip gives a name's own bytes (a NUL in it as a blank).
        char const* const raw = zip_get_name(archive, index, ZIP_FL_ENC_RAW);
        zip_uint8_t system = 0;
        zip_uint32_t attributes = 0;
        // A missing name or unreadable attributes end the scan as Unreadable instead of skipping
        // the entry.
        if (!raw || zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0)
            return ListingFault::Unreadable;
        std::string_view const name(raw);
        std::error_code fault;
        if (!name.empty() && isSeparator(name.front()))
            fault = ListingFault::AbsoluteName;
        else if (hasParentPart(name))
            fault = ListingFault::ParentPart;
        // The file type in the upper half, as unzip reads it; whatever system
        // the archive says it was made on.
        else if (((attributes >> 16) & S_IFMT) == S_IFLNK)
            fault = ListingFault::Link;
        // The checks above run in order, so an entry gets only the first that applies: "/../x"
        // reports AbsoluteName, not ParentPart.
        if (fault) {
            logger().error("Archive {} refused: {}: {}", what, fault.message(), name);
            return fault;
        }
    }
    // Reached only when every entry passed, which includes an archive with no entries.
    return {};
}

} // namespace

std::error_category const& listingCategory()
{
    // One static object, so every code from make_error_code carries the same category and codes
    // compare equal by value.
    static ListingCategory const category;
    return category;
}

std::error_code make_error_code(ListingFault fault)
{
    return {static_cast<int>(fault), listingCategory()};
}

std::error_code checkListing(std::span<std::byte const> bytes)
{
    // libzip would take no bytes as an archive without entries.
    if (bytes.empty())
        return ListingFault::Unreadable;
    zip_error_t error;
    zip_error_init(&error);
    // Flag 0 leaves the bytes owned by the caller; the span outlives the archive, which is
    // discarded before this function returns.
    zip_source_t* const source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    zip_error_fini(&error);
    if (!source)
        return ListingFault::Unreadable;
    zip_error_init(&error);
    // With ZIP_CHECKCONS, libzip also checks the archive's directory for consistency and fails the
    // open when it does not hold.
    ZipHandle archive(zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error));
    zip_error_fini(&error);
    if (!archive) {
        // After a failed open the source still belongs to this function; after a successful one
        // the archive owns it and zip_discard frees it.
        zip_source_free(source);
        return ListingFault::Unreadable;
    }
    return checkEntries(archive.get(), "in memory");
}

std::error_code checkListing(fs::path const& path)
{
    std::error_code error;
    osapi::Descriptor file = osapi::openRegularFile(path, O_RDONLY, error);
    if (!file.valid()) {
        logger().error("Archive {} cannot be opened: {}", path.string(), error.message());
        return ListingFault::Unreadable;
    }
    int zipError = 0;
    ZipHandle archive(zip_fdopen(file.get(), ZIP_CHECKCONS, &zipError));
    if (!archive) {
        logger().error("Archive {} cannot be listed: libzip error {}", path.string(), zipError);
        return ListingFault::Unreadable;
    }
    // Released only once zip_fdopen succeeded; on failure the Descriptor still owns the file and
    // closes it.
    file.release(); // the archive closes it
    return checkEntries(archive.get(), path.string());
}

std::optional<int> test(fs::path const& archive, std::error_code& error)
{
    // The tool's exit status is returned, or nothing when it could not be run, with the reason in
    // error.
    return run(kUnzip, {"-t", operand(archive)}, error);
}

std::optional<int> unpack(fs::path const& archive, fs::path const& folder, std::error_code& error)
{
    // A refused archive returns nothing, with error holding its ListingFault, and the tool never
    // starts.
    error = checkListing(archive);
    if (error)
        return std::nullopt;
    // -q keeps the tool quiet, -o overwrites existing files without asking, and -d names the
    // folder to unpack into.
    return run(kUnzip, {"-q", "-o", operand(archive), "-d", operand(folder)}, error);
}

} // namespace archive
