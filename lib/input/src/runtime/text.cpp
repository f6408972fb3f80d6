/*
 * Provides string helpers for narrow and wide text: length, UTF-8 conversion, substring
 * replacement, and the TQVXString members built on them. Each buffer routine writes through a
 * BoundedOutput and can first be called with a null buffer of size zero to measure. Its result
 * counts the terminator, which is why the TQVXString members subtract one before sizing their
 * storage and then write a second time.
 */
#include "input/runtime/text.h"

#include <cstring>
#include <cwchar>

#include "bounded_output.h"
#include "utf8.h"

using qvx_internal::BoundedOutput;

namespace {

template <class T>
std::size_t lengthOf(const T* text, std::size_t length)
{
    // A null text counts as empty. QVX_STR_ALL means the text is measured up to its terminator.
    if (!text)
        return 0;
    return length == QVX_STR_ALL ? QVXStrLen(text) : length;
}

template <class T>
std::size_t replace(T* out, std::size_t size, const T* text, std::size_t length, const T* find,
                    std::size_t findLength, const T* replacement, std::size_t replacementLength)
{
    BoundedOutput<T> output(out, size);
    length = lengthOf(text, length);
    findLength = lengthOf(find, findLength);
    replacementLength = lengthOf(replacement, replacementLength);
    std::size_t copied = 0;
    // Matches are found left to right and never overlap. For example, "aaa" with "aa" replaced by
    // "b" gives "ba": the match at 0 is replaced, the scan resumes at 2, and the trailing "a" is
    // copied. An empty search string copies the text unchanged.
    if (findLength > 0) {
        for (std::size_t at = 0; at + findLength <= length;) {
            if (std::equal(find, find + findLength, text + at)) {
                output.Put(text + copied, at - copied);
                output.Put(replacement, replacementLength);
                at += findLength;
                copied = at;
            } else {
                ++at;
            }
        }
    }
    output.Put(text + copied, length - copied);
    return output.Finish();
}

} // namespace

std::size_t QVXStrLen(const char* text)
{
    return text ? std::strlen(text) : 0;
}

std::size_t QVXStrLen(const wchar_t* text)
{
    return text ? std::wcslen(text) : 0;
}

// A byte below 0x80 is one character. Otherwise the current locale decides. An invalid or
// incomplete sequence, or a null character, counts as 1, so a caller walking the text always
// advances.
int QVXCharMBLen(const char* text)
{
    if (static_cast<unsigned char>(*text) < 0x80)
        return 1;
    std::mbstate_t state{};
    const std::size_t length = std::mbrlen(text, MB_CUR_MAX, &state);
    return length == 0 || length > MB_CUR_MAX ? 1 : static_cast<int>(length);
}

std::size_t QVXStrEncodeUTF8(char* out, std::size_t size, const wchar_t* text, std::size_t count)
{
    BoundedOutput<char> output(out, size);
    count = lengthOf(text, count);
    char bytes[qvx_internal::kMaxUtf8Bytes];
    for (std::size_t i = 0; i < count; ++i)
        output.PutWhole(bytes, qvx_internal::EncodeUtf8(text[i], bytes));
    return output.Finish();
}

std::size_t QVXStrDecodeUTF8(wchar_t* out, std::size_t size, const char* text, std::size_t length)
{
    BoundedOutput<wchar_t> output(out, size);
    length = lengthOf(text, length);
    for (std::size_t at = 0; at < length;) {
        wchar_t character;
        // DecodeUtf8 returns how many bytes it consumed, and the scan moves past them.
        at += qvx_internal::DecodeUtf8(text + at, length - at, character);
        output.Put(character);
    }
    return output.Finish();
}

std::size_t QVXStrEncodeANSI(char* out, std::size_t size, const wchar_t* text, std::size_t count)
{
    // The ANSI forms simply forward to UTF-8.
    return QVXStrEncodeUTF8(out, size, text, count);
}

std::size_t QVXStrDecodeANSI(wchar_t* out, std::size_t size, const char* text, std::size_t length)
{
    return QVXStrDecodeUTF8(out, size, text, length);
}

std::size_t QVXStrReplace(char* out, std::size_t size, const char* text, std::size_t length, const char* find,
                          std::size_t findLength, const char* replacement, std::size_t replacementLength)
{
    return replace(out, size, text, length, find, findLength, replacement, replacementLength);
}

template <class T>
void TQVXString<T>::Set(const T* text, std::size_t length)
{
    // A null text clears the string, whereas Cat ignores a null text.
    if (text)
        text_.assign(text, lengthOf(text, length));
    else
        text_.clear();
}

template <class T>
void TQVXString<T>::Cat(const T* text, std::size_t length)
{
    if (text)
        text_.append(text, lengthOf(text, length));
}

template <class T>
void TQVXString<T>::Format(const T* format, ...)
{
    va_list args;
    va_start(args, format);
    FormatV(format, args);
    va_end(args);
}

template <class T>
void TQVXString<T>::FormatV(const T* format, va_list args)
{
    // Formatting replaces the text by clearing it and then appending.
    text_.clear();
    CatFormatV(format, args);
}

template <class T>
void TQVXString<T>::CatFormat(const T* format, ...)
{
    va_list args;
    va_start(args, format);
    CatFormatV(format, args);
    va_end(args);
}

template <class T>
void TQVXString<T>::CatFormatV(const T* format, va_list args)
{
    // Measure, then write behind the current text (the terminating zero
    // goes into the string's own terminator).
    const std::size_t length = QVXStrFormatV(static_cast<T*>(nullptr), 0, format, args) - 1;
    const std::size_t at = text_.size();
    text_.resize(at + length);
    QVXStrFormatV(text_.data() + at, length + 1, format, args);
}

template <class T>
void TQVXString<T>::SetUTF8(const Other* text, std::size_t length)
{
    length = lengthOf(text, length);
    if constexpr (std::is_same_v<T, char>) {
        // The conversion first measures, then writes into storage sized for it. The size plus one
        // leaves room for the terminator.
        text_.resize(QVXStrEncodeUTF8(nullptr, 0, text, length) - 1);
        QVXStrEncodeUTF8(text_.data(), text_.size() + 1, text, length);
    } else {
        text_.resize(QVXStrDecodeUTF8(nullptr, 0, text, length) - 1);
        QVXStrDecodeUTF8(text_.data(), text_.size() + 1, text, length);
    }
}

template <class T>
void TQVXString<T>::Replace(const T* find, std::size_t findLength, const T* replacement, std::size_t replacementLength)
{
    // Replacing is done into a separate string, because text_ is the source and cannot be written
    // while it is read.
    std::basic_string<T> result(
        replace(static_cast<T*>(nullptr), 0, text_.data(), text_.size(), find, findLength, replacement,
                replacementLength) -
            1,
        T());
    replace(result.data(), result.size() + 1, text_.data(), text_.size(), find, findLength, replacement,
            replacementLength);
    text_ = std::move(result);
}

// Explicit instantiation for both widths is needed because the member definitions live only in
// this file.
template class TQVXString<char>;
template class TQVXString<wchar_t>;
