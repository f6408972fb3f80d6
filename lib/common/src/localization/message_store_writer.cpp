/*
 * Builds a binary message table from per-language texts keyed by numeric id, compresses it with
 * LZF and writes it to a file. byLanguage chooses the language list and the default set.
 * messageStoreTable lays out the table. compressMessageStoreTable prefixes the uncompressed length
 * and compresses the table. encodeMessageStore and writeMessageStore chain these steps, turning
 * any failure into an empty result or an invalid_argument error.
 */
#include "common/localization/message_store_writer.h"

#include <cstdint>
#include <limits>

#include <lzf.h>

#include "osapi/files.h"

namespace common {

namespace {

// Upper bound for counts and sizes, so that each fits the 32-bit fields written below.
constexpr std::size_t kLargestTable = std::numeric_limits<std::uint32_t>::max() - 1;

// Writes the value as four bytes, lowest first: 0x01020304 becomes 04 03 02 01.
void putNumber(std::string& out, std::uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

bool putText(std::string& out, std::string_view text)
{
    // A text with an embedded NUL would end early when read back, so it fails the whole table.
    if (text.find('\0') != std::string_view::npos)
        return false;
    out += text;
    out.push_back('\0');
    return true;
}

// The N texts of one block, by id.
bool putTexts(std::string& out, MessageStoreTexts::Texts const& texts, unsigned long count)
{
    auto next = texts.begin();
    // Ids missing from texts are written as empty texts, so every block holds exactly count
    // entries: {0:"a", 2:"c"} with count 3 gives "a\0\0c\0".
    for (unsigned long id = 0; id < count; ++id) {
        std::string_view text;
        if (next != texts.end() && next->first == id)
            text = (next++)->second;
        if (!putText(out, text))
            return false;
    }
    return true;
}

} // namespace

MessageStoreTexts MessageStoreTexts::byLanguage(std::map<std::string, Texts> const& languages)
{
    MessageStoreTexts texts;
    for (auto const& [code, language] : languages)
        if (!code.empty())
            texts.languages.emplace_back(code, language);
    // The empty code supplies the defaults, and failing that "en" does, which also stays in the
    // language list.
    if (const auto defaults = languages.find(""); defaults != languages.end())
        texts.defaults = defaults->second;
    else if (const auto english = languages.find("en"); english != languages.end())
        texts.defaults = english->second;
    return texts;
}

std::optional<std::string> messageStoreTable(MessageStoreTexts const& texts)
{
    // The count is one past the highest id in any set: default ids up to 4 and one language up to
    // 7 give 8.
    unsigned long count = texts.defaults.empty() ? 0 : texts.defaults.rbegin()->first + 1;
    for (auto const& [code, language] : texts.languages)
        if (!language.empty())
            count = std::max(count, language.rbegin()->first + 1);
    if (count > kLargestTable || texts.languages.size() > kLargestTable)
        return std::nullopt;

    std::string table;
    // Layout: language count, the NUL-terminated codes, then the default block, then one block per
    // language in the same order as the codes.
    putNumber(table, static_cast<std::uint32_t>(texts.languages.size()));
    for (auto const& [code, language] : texts.languages)
        if (code.empty() || !putText(table, code))
            return std::nullopt;
    // Each block starts with 8 bytes; the default block keeps its message
    // count in the second half.
    putNumber(table, 0);
    putNumber(table, static_cast<std::uint32_t>(count));
    if (!putTexts(table, texts.defaults, count))
        return std::nullopt;
    for (auto const& [code, language] : texts.languages) {
        putNumber(table, 0);
        putNumber(table, static_cast<std::uint32_t>(count));
        if (!putTexts(table, language, count))
            return std::nullopt;
    }
    if (table.size() > kLargestTable)
        return std::nullopt;
    return table;
}

std::optional<std::string> compressMessageStoreTable(std::string_view table)
{
    if (table.size() > kLargestTable)
        return std::nullopt;
    // LZF grows data it cannot compress by at most one byte in 32.
    std::string compressed(table.size() + table.size() / 32 + 16, '\0');
    const auto size = table.empty() ? 0u
                                    : lzf_compress(table.data(), static_cast<unsigned>(table.size()),
                                                   compressed.data(), static_cast<unsigned>(compressed.size()));
    // lzf_compress returns 0 when the output does not fit, while an empty table legitimately
    // compresses to nothing.
    if (size == 0 && !table.empty())
        return std::nullopt;
    compressed.resize(size);

    std::string file;
    // The result is the uncompressed size as four bytes, followed by the LZF data.
    putNumber(file, static_cast<std::uint32_t>(table.size()));
    return file + compressed;
}

std::optional<std::string> encodeMessageStore(MessageStoreTexts const& texts)
{
    const auto table = messageStoreTable(texts);
    if (!table)
        return std::nullopt;
    return compressMessageStoreTable(*table);
}

std::error_code writeMessageStore(std::filesystem::path const& file, MessageStoreTexts const& texts)
{
    const auto content = encodeMessageStore(texts);
    if (!content)
        return std::make_error_code(std::errc::invalid_argument);
    // The encoded bytes are handed to osapi::replaceFile with mode 0644 and a ".tmp" suffix.
    return osapi::replaceFile(file, *content, 0644, ".tmp");
}

} // namespace common
