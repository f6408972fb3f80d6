#pragma once
// The localisation message store.
//
// User-visible texts are numbered messages in the bundle's resource file
// "messages.bin": a default text for every message and its translations into a
// number of languages. Callers know the numbers of their messages; the store
// knows nothing of their meaning. Use it in this order: create it,
// loadMessageArray(0), setLanguageByCode(<the process's language>), then any
// number of getLocMessage calls. Every operation may be called from any
// thread.
//
// "messages.bin" (integers 32-bit little-endian): the size P of the plain
// table, then the plain table compressed with LZF. The plain table: the
// language count L; L language codes (UTF-8, each ended by a zero byte, e.g.
// "en", "de", "pt-br"); an 8-byte header whose second half is the message
// count N; N default texts; then per language in code order an 8-byte header
// and N texts. Texts are UTF-8 ended by a zero byte (invalid sequences are
// dropped); an empty text in a language block means the default text.

#include <cstdarg>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace common {

class IMessageMap {
public:
    virtual ~IMessageMap() = default;

    // Loads "messages.bin" from the bundle's resources and then selects "en"
    // (whether or not the file loaded). A missing or empty file changes
    // nothing; a malformed one leaves the store as it was, and so does one
    // that cannot be read (a folder, a FIFO), both with an error line. The
    // argument is not used; callers pass 0.
    virtual void loadMessageArray(int kind) = 0;

    // Selects a language by its code, ignoring case; a code that is not in the
    // file selects the language of the part before its first '-' (de-CH
    // selects de). True when a language was found; otherwise the default
    // texts are selected and the result is false.
    virtual bool setLanguageByCode(wchar_t const* code) = 0;

    // The message `id` in the selected language with its placeholders filled:
    // ${i} (i from 0 to count - 1) is replaced, at its first occurrence in the
    // stored text, by the i-th argument (`count` arguments of type
    // wchar_t const* follow; null reads as the empty text). Placeholders are
    // filled in one pass over the stored text, so an argument that itself
    // contains "${1}" stays as it is. Empty when the id is unknown.
    virtual std::wstring getLocMessage(unsigned long id, unsigned long count, ...) = 0;
    virtual std::wstring getLocMessage(unsigned long id, unsigned long count, va_list arguments) = 0;

    // The stored text of `id` in the selected language, without substitution;
    // empty when nothing is loaded or the id is beyond the table. Valid until
    // the next load: a caller that may race with one copies it at once.
    virtual wchar_t const* getRawMessage(unsigned long id) const = 0;

    // An empty store that loads from the bundle's resource folder.
    static std::unique_ptr<IMessageMap> create();
};

class MessageMap final : public IMessageMap {
public:
    // The language number of the default texts.
    static constexpr unsigned long kDefaultLanguage = static_cast<unsigned long>(-1);

    // A store that loads "messages.bin" from `resourceFolder`.
    explicit MessageMap(std::filesystem::path resourceFolder);

    void loadMessageArray(int kind) override;
    bool setLanguageByCode(wchar_t const* code) override;
    std::wstring getLocMessage(unsigned long id, unsigned long count, ...) override;
    std::wstring getLocMessage(unsigned long id, unsigned long count, va_list arguments) override;
    wchar_t const* getRawMessage(unsigned long id) const override;

    // The same with the arguments in a list: argument i fills ${i}.
    std::wstring getLocMessage(unsigned long id, std::vector<std::wstring> const& arguments);

private:
    // Reads the whole file into the tables; false (and nothing changed) when
    // it is malformed.
    bool load(std::vector<unsigned char> const& file);
    std::wstring format(unsigned long id, std::vector<std::wstring_view> const& arguments);

    mutable std::recursive_mutex mutex_;
    std::vector<std::wstring> languageCodes_;
    std::map<unsigned long, std::vector<std::wstring>> tables_;
    unsigned long selectedLanguage_ = kDefaultLanguage;
    std::filesystem::path resourceFolder_;
};

} // namespace common
