/*
 * Loads localised message texts from messages.bin in the resource folder and fills the ${n}
 * placeholders in them. The file is a little-endian plain size followed by an LZF stream.
 * Unpacked, it holds the language count and the language codes, 4 skipped bytes, the message count
 * N and N default texts, then, for each language, 8 skipped bytes and N texts. load() builds
 * everything aside and swaps it in only when the whole table has parsed. Every public member takes
 * mutex_, and format() takes it twice on one thread.
 */
#include "common/localization/message_map.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <optional>
#include <span>
#include <string_view>

#include <lzf.h>

#include "common/logging/ilogger.h"
#include "common/util/application_paths.h"
#include "common/util/encoding.h"
#include "osapi/files.h"

namespace common {

namespace {

// LZF's longest back reference expands 3 bytes into 264: no stream grows more.
constexpr std::uint64_t kMaxLzfExpansion = 88;

// Works the same whatever the host's byte order: the bytes 10 00 00 00 give 16.
std::uint32_t littleEndian32(const unsigned char* p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

// Reads the plain table front to back, never past its end.
class TableReader {
public:
    // position_ never passes the end of bytes_, so the subtractions below cannot wrap.
    explicit TableReader(std::span<const unsigned char> bytes) : bytes_(bytes) {}

    std::optional<std::uint32_t> number()
    {
        // With 3 bytes left, nothing is read and the position stays where it was.
        if (bytes_.size() - position_ < 4)
            return std::nullopt;
        const auto* p = bytes_.data() + position_;
        position_ += 4;
        return littleEndian32(p);
    }

    bool skip(std::size_t count)
    {
        if (bytes_.size() - position_ < count)
            return false;
        position_ += count;
        return true;
    }

    // A zero-terminated UTF-8 text.
    std::optional<std::wstring> text()
    {
        const auto rest = bytes_.subspan(position_);
        // If no terminating zero comes before the end, the text is refused and the position does
        // not move.
        const auto end = std::find(rest.begin(), rest.end(), 0);
        if (end == rest.end())
            return std::nullopt;
        const auto length = static_cast<std::size_t>(end - rest.begin());
        position_ += length + 1;
        // The conversion drops malformed UTF-8 sequences instead of failing the load.
        return util::toWideString(std::string(reinterpret_cast<const char*>(rest.data()), length));
    }

    // A failure partway leaves the position after the texts already read; load() then abandons the
    // whole table.
    std::optional<std::vector<std::wstring>> texts(std::uint32_t count)
    {
        std::vector<std::wstring> result;
        // Every text takes at least its terminating byte.
        if (count > bytes_.size() - position_)
            return std::nullopt;
        // Reached only when the count fits in the remaining bytes, so a corrupt count such as four
        // billion with 100 bytes left never reserves memory.
        result.reserve(count);
        for (std::uint32_t i = 0; i < count; ++i) {
            auto next = text();
            if (!next)
                return std::nullopt;
            result.push_back(std::move(*next));
        }
        return result;
    }

private:
    std::span<const unsigned char> bytes_;
    std::size_t position_ = 0;
};

// Folds ASCII letters only, so "EN-us" matches "en-US", but non-ASCII letters must match exactly.
bool equalIgnoringCase(std::wstring_view a, std::wstring_view b)
{
    const auto fold = [](wchar_t c) { return c >= L'A' && c <= L'Z' ? c - L'A' + L'a' : c; };
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](wchar_t x, wchar_t y) { return fold(x) == fold(y); });
}

} // namespace

std::unique_ptr<IMessageMap> IMessageMap::create()
{
    return std::make_unique<MessageMap>(util::getResourcePath());
}

MessageMap::MessageMap(std::filesystem::path resourceFolder) : resourceFolder_(std::move(resourceFolder)) {}

// The argument is ignored; the same file is read whatever its value.
void MessageMap::loadMessageArray(int /*kind*/)
{
    const auto path = resourceFolder_ / "messages.bin";
    std::error_code error;
    const auto file = osapi::readFile(path, error);
    // A missing store is not an error: nothing is logged and the selected language stays as it
    // was.
    if (error == std::errc::no_such_file_or_directory)
        return;
    if (error) {
        FmtLogger("MessageMap").error("Cannot read the message store {}: {}", path.string(), fmt_ec{error});
        return;
    }
    // An empty file is treated the same way as a missing one.
    if (file.empty())
        return;
    if (!load(file))
        FmtLogger("MessageMap").error("The message store {} is malformed, the texts stay as they were", path.string());
    // Also runs after a failed load. It chooses "en" among the codes still held, or the default
    // table when none of them matches.
    setLanguageByCode(L"en");
}

bool MessageMap::load(std::vector<unsigned char> const& file)
{
    std::lock_guard lock(mutex_);
    // The file is shorter than the size field, so there is nothing to read.
    if (file.size() < 4)
        return false;
    const std::uint32_t plainSize = littleEndian32(file.data());
    // With 10 compressed bytes the plain size may be at most 880. A plain size under 4 cannot hold
    // even the language count.
    const std::size_t compressedSize = file.size() - 4;
    // A size no LZF stream of this length can reach is refused before any
    // memory is reserved for it.
    if (plainSize < 4 || plainSize > compressedSize * kMaxLzfExpansion || compressedSize > UINT32_MAX)
        return false;

    std::vector<unsigned char> plain;
    try {
        // A size that passed the bound can still be too big to allocate; that fails the load
        // instead of escaping as an exception.
        plain.resize(plainSize);
    } catch (std::bad_alloc const&) {
        return false;
    }
    // liblzf returns the number of bytes it wrote, or 0 on error, so a damaged stream, or one that
    // unpacks to any other length, is refused. The UINT32_MAX check above makes the cast to
    // unsigned int exact.
    if (lzf_decompress(file.data() + 4, static_cast<unsigned int>(compressedSize), plain.data(), plainSize) != plainSize)
        return false;

    TableReader reader(plain);
    const auto languageCount = reader.number();
    if (!languageCount)
        return false;
    auto codes = reader.texts(*languageCount);
    // The 4 bytes after the codes are skipped without being read.
    if (!codes || !reader.skip(4))
        return false;
    // The default block's 8-byte header: 4 bytes not used, then N.
    const auto messageCount = reader.number();
    if (!messageCount)
        return false;
    auto defaults = reader.texts(*messageCount);
    if (!defaults)
        return false;
    std::vector<std::vector<std::wstring>> languages;
    languages.reserve(codes->size());
    for (std::size_t k = 0; k < codes->size(); ++k) {
        // Each language block has an 8-byte header that is not read, then exactly N texts, the
        // same count as the defaults.
        if (!reader.skip(8))
            return false;
        auto texts = reader.texts(*messageCount);
        if (!texts)
            return false;
        // A language with no text for an id borrows the default text, so every table has an entry
        // for every id.
        for (std::size_t id = 0; id < texts->size(); ++id)
            if ((*texts)[id].empty())
                (*texts)[id] = (*defaults)[id];
        languages.push_back(std::move(*texts));
    }

    // Only a whole, well-formed table replaces what was loaded before. Tables
    // of language numbers this file does not have stay.
    languageCodes_ = std::move(*codes);
    for (std::size_t k = 0; k < languages.size(); ++k)
        tables_[k] = std::move(languages[k]);
    tables_[kDefaultLanguage] = std::move(*defaults);
    return true;
}

// Tries the whole code first, then the part before its first hyphen, so "de-AT" falls back to
// "de"; a null code counts as empty. The first matching code in file order wins. With no match,
// the default table is selected and false is returned.
bool MessageMap::setLanguageByCode(wchar_t const* code)
{
    std::lock_guard lock(mutex_);
    const std::wstring_view wanted = code ? code : L"";
    const auto select = [this](std::wstring_view candidate) {
        for (std::size_t k = 0; k < languageCodes_.size(); ++k) {
            if (equalIgnoringCase(languageCodes_[k], candidate)) {
                selectedLanguage_ = k;
                return true;
            }
        }
        return false;
    };
    if (select(wanted))
        return true;
    if (const auto hyphen = wanted.find(L'-'); hyphen != std::wstring_view::npos && select(wanted.substr(0, hyphen)))
        return true;
    selectedLanguage_ = kDefaultLanguage;
    return false;
}

// The pointer is into the stored text and stays valid only until a later load replaces that table.
// A missing table, or an id past the end of the table, gives an empty text.
wchar_t const* MessageMap::getRawMessage(unsigned long id) const
{
    std::lock_guard lock(mutex_);
    const auto table = tables_.find(selectedLanguage_);
    if (table == tables_.end() || id >= table->second.size())
        return L"";
    return table->second[id].c_str();
}

// `count` must equal the number of wide C strings passed after it; null ones count as empty.
std::wstring MessageMap::getLocMessage(unsigned long id, unsigned long count, ...)
{
    va_list arguments;
    va_start(arguments, count);
    auto text = getLocMessage(id, count, arguments);
    va_end(arguments);
    return text;
}

std::wstring MessageMap::getLocMessage(unsigned long id, unsigned long count, va_list arguments)
{
    std::vector<std::wstring_view> texts;
    texts.reserve(count);
    for (unsigned long i = 0; i < count; ++i) {
        const auto* argument = va_arg(arguments, wchar_t const*);
        texts.emplace_back(argument ? argument : L"");
    }
    return format(id, texts);
}

// The views point into `arguments`, which outlive the call.
std::wstring MessageMap::getLocMessage(unsigned long id, std::vector<std::wstring> const& arguments)
{
    return format(id, std::vector<std::wstring_view>(arguments.begin(), arguments.end()));
}

// Argument i fills the first ${i} in the text; later repeats, and placeholders with no argument,
// stay literal. For example, "Copied ${1} of ${0}" with {"5", "3"} gives "Copied 3 of 5".
std::wstring MessageMap::format(unsigned long id, std::vector<std::wstring_view> const& arguments)
{
    std::lock_guard lock(mutex_);
    // mutex_ is already held here and getRawMessage() takes it again, so the mutex must allow
    // re-entry on one thread. The copy is the text that gets edited below.
    const std::wstring raw = getRawMessage(id);
    // With no arguments, or no text, the stored text comes back unchanged, placeholders included.
    if (arguments.empty() || raw.empty())
        return raw;

    // Where each placeholder first occurs in the stored text. Placeholders
    // cannot overlap (each ends at its own '}').
    struct Fill {
        std::size_t position;
        std::size_t length;
        std::wstring_view text;
    };
    std::vector<Fill> fills;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::wstring placeholder = L"${" + std::to_wstring(i) + L"}";
        if (const auto position = raw.find(placeholder); position != std::wstring::npos)
            fills.push_back({position, placeholder.size(), arguments[i]});
    }
    // Sorted by position, so that the copy below runs left to right whatever the order of the
    // arguments.
    std::sort(fills.begin(), fills.end(), [](Fill const& a, Fill const& b) { return a.position < b.position; });

    std::wstring text;
    std::size_t copied = 0;
    for (auto const& fill : fills) {
        // copied never passes fill.position, because the fills are sorted and never overlap.
        text.append(raw, copied, fill.position - copied);
        text.append(fill.text);
        copied = fill.position + fill.length;
    }
    // Appends the rest after the last placeholder, or the whole text when no placeholder was
    // found.
    text.append(raw, copied);
    return text;
}

} // namespace common
