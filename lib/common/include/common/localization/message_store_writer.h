#pragma once
// The writer of the localisation store "messages.bin" that MessageMap reads
// (see message_map.h for the format). The build makes the bundle's store with
// it from the product's own texts, and tests make small stores with it.
//
//   common::MessageStoreTexts texts;
//   texts.defaults = {{0, "Hello"}, {1, "${0} is calling"}};
//   texts.languages = {{"en", texts.defaults}, {"de", {{0, "Hallo"}}}};
//   const auto error = common::writeMessageStore(folder / "messages.bin", texts);

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace common {

struct MessageStoreTexts {
    // UTF-8 texts by message id. The store holds as many messages as one more
    // than the highest id listed anywhere; an id that is not listed is empty.
    using Texts = std::map<unsigned long, std::string>;

    // The texts of the default language, used when no language or an unknown
    // one is selected, and for every id a language leaves out.
    Texts defaults;
    // Language code ("en", "pt-br") and its texts, in the order they are
    // stored. An id the language leaves out, or leaves empty, reads as the
    // default text.
    std::vector<std::pair<std::string, Texts>> languages;

    // Texts by language code, stored in code order. The code "" holds the
    // default texts; without it, the "en" texts are the defaults.
    static MessageStoreTexts byLanguage(std::map<std::string, Texts> const& languages);
};

// The store's plain table, before compression. Empty when it cannot be
// stored: a language code that is empty or holds a zero byte, a text that
// holds a zero byte, or a table of 4 GiB or more.
std::optional<std::string> messageStoreTable(MessageStoreTexts const& texts);

// "messages.bin" around a plain table: the table's size, then the table
// compressed with LZF. Empty for a table of 4 GiB or more.
std::optional<std::string> compressMessageStoreTable(std::string_view table);

// Both steps: the content of "messages.bin", empty when it cannot be stored.
std::optional<std::string> encodeMessageStore(MessageStoreTexts const& texts);

// Writes encodeMessageStore(texts) to `file` (mode 0644), replacing an older
// file atomically. std::errc::invalid_argument when the texts cannot be
// stored; the system's error when the file cannot be written.
std::error_code writeMessageStore(std::filesystem::path const& file, MessageStoreTexts const& texts);

} // namespace common
