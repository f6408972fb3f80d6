// A "messages.bin" as the bundle may hold it, loaded and then read in every
// language it names.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "common/localization/message_map.h"
#include "quiet_log.h"
#include "scratch_folder.h"

namespace {

// Made once at start-up and reused by every input, and messages.bin inside it is rewritten each
// time.
std::filesystem::path folder;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzing::installQuietLogManager();
    folder = fuzzing::makeScratchFolder("message-store-fuzz");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    // Truncating keeps a shorter input from leaving the tail of the previous one in the file.
    std::ofstream(folder / "messages.bin", std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<char const*>(data), static_cast<std::streamsize>(size));
    // Built only after the write, so it loads this input's file.
    common::MessageMap store(folder);
    store.loadMessageArray(0);
    // Four usual language codes plus "x", so each is tried against the same loaded store.
    for (wchar_t const* code : {L"en", L"de", L"pt-br", L"fr", L"x"}) {
        store.setLanguageByCode(code);
        // Ids 0 to 7 are read both raw and formatted with two arguments.
        for (unsigned long id = 0; id < 8; ++id) {
            (void)store.getRawMessage(id);
            (void)store.getLocMessage(id, 2, L"first", L"second");
        }
    }
    return 0;
}
