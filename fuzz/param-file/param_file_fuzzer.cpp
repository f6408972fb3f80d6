// A parameter file's content, loaded and then changed once. Whatever the file
// held: a change that reports success leaves every member readable as before,
// a change that fails leaves the file as it was, and a file that could not be
// read is kept aside unchanged.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "service-runtime/params/json_params.h"
#include "quiet_log.h"

namespace {

std::filesystem::path folder;

std::string contentOf(std::filesystem::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::map<std::string, std::string> entriesOf(common::IParams const& layer)
{
    std::map<std::string, std::string> entries;
    for (auto const& key : layer.getKeys())
        entries[key] = layer.getValue(key, {});
    return entries;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzing::installQuietLogManager();
    // Files in memory where there is such a folder: every change is synced.
    auto const base = std::filesystem::exists("/dev/shm") ? std::filesystem::path("/dev/shm")
                                                          : std::filesystem::temp_directory_path();
    std::string pattern = (base / "param-file-fuzz-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        std::abort();
    folder = pattern;
    std::atexit([] { std::filesystem::remove_all(folder); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    auto const file = folder / "params.json";
    auto aside = file;
    aside += ".corrupt";
    std::filesystem::remove(aside);
    std::string const content(reinterpret_cast<char const*>(data), size);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << content;

    common::JsonFileParams layer(file, common::IParams::AccessLevel::ReadWrite);
    auto before = entriesOf(layer);
    before.erase("FuzzAdded");
    if (!layer.setValue("FuzzAdded", "1", false)) {
        if (contentOf(file) != content)
            std::abort(); // a failed change touched the file
        return 0;
    }
    if (layer.loadFailed() && contentOf(aside) != content)
        std::abort(); // the unreadable file was not kept as it was
    auto after = entriesOf(common::JsonFileParams(file, common::IParams::AccessLevel::ReadOnly));
    if (after["FuzzAdded"] != "1")
        std::abort();
    after.erase("FuzzAdded");
    if (after != before)
        std::abort(); // a member was lost or changed on the way to the disk
    return 0;
}
