// A "messages.bin" as the bundle may hold it, loaded and then read in every
// language it names.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "common/localization/message_map.h"
#include "common/logging/spdlog_log_manager.h"

namespace {

std::filesystem::path folder;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    common::ILogManager::setSingletonInstance(
        common::SpdlogLogManager::create("Fuzz", "", common::ApplicationType::ComponentTest, {}));
    std::string pattern = (std::filesystem::temp_directory_path() / "message-store-fuzz-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        std::abort();
    folder = pattern;
    std::atexit([] { std::filesystem::remove_all(folder); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    std::ofstream(folder / "messages.bin", std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<char const*>(data), static_cast<std::streamsize>(size));
    common::MessageMap store(folder);
    store.loadMessageArray(0);
    for (wchar_t const* code : {L"en", L"de", L"pt-br", L"fr", L"x"}) {
        store.setLanguageByCode(code);
        for (unsigned long id = 0; id < 8; ++id) {
            (void)store.getRawMessage(id);
            (void)store.getLocMessage(id, 2, L"first", L"second");
        }
    }
    return 0;
}
