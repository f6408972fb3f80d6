// A keychain file as it may be found in the user's home, read and then
// changed once. A store that reads keeps every item through a change; one
// that does not is kept aside as it was.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "osapi/keychain.h"
#include "scratch_folder.h"

namespace {

std::filesystem::path folder;

std::string contentOf(std::filesystem::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool sameItems(std::vector<osapi::KeychainItem> const& a, std::vector<osapi::KeychainItem> const& b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](auto const& x, auto const& y) {
        return x.attributes == y.attributes && x.data == y.data;
    });
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    folder = fuzzing::makeScratchFolder("keychain-fuzz");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    auto const file = folder / "Keychains" / "items.json";
    auto aside = file;
    aside += ".corrupt";
    std::filesystem::create_directories(file.parent_path());
    std::filesystem::remove(aside);
    std::string const content(reinterpret_cast<char const*>(data), size);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << content;

    auto const keychain = osapi::openFileKeychain(file);
    std::vector<osapi::KeychainItem> before;
    auto const found = keychain->find(osapi::KeychainAttributes{}, 0, before);

    osapi::KeychainItem added;
    added.attributes.service = "fuzz.service.that.no.input.names";
    added.attributes.account = "fuzz";
    added.data = "secret";
    auto const status = keychain->add(added);
    if (found == osapi::KeychainStatus::DecodeError) {
        if (status != osapi::KeychainStatus::DecodeError || contentOf(aside) != content)
            std::abort(); // an unreadable store must be kept aside as it was
        return 0;
    }
    std::vector<osapi::KeychainItem> after;
    keychain->find(osapi::KeychainAttributes{}, 0, after);
    if (status == osapi::KeychainStatus::Success) {
        before.push_back(added);
        before.back().attributes.label = added.attributes.service; // given on the way in
    }
    if (!sameItems(before, after))
        std::abort(); // an item was lost or changed by the change
    return 0;
}
