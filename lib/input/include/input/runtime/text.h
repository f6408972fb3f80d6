#pragma once
// Texts of the input library's runtime: narrow texts are UTF-8, wide texts
// UTF-32 (wchar_t).
//
// The bounded writers below (formatting, UTF-8 conversion, replacing) share
// one result convention. Given a buffer and a size above 0 they write at
// most size - 1 characters and always a terminating zero, and return the
// number of characters written when the whole result fit, else the length of
// the whole result plus one (the buffer then holds as much as fitted). With
// no buffer or size 0 they write nothing and return the length plus one. So
// a call without a buffer measures, and a result below the size means
// success.
//
// The formatter takes printf-style formats with these differences: sizes
// "h" (16-bit integer; the narrow form of a character or string), "l" (a
// 32-bit integer; the wide form of a character or string), "w" (wide form),
// "ll", "I64" and "I" before an integer conversion (64-bit), "I32" (32-bit);
// "C" and "S" are "c" and "s" of the other width, converted through UTF-8;
// "Z" prints a QVXCountedString; "a" prints like "f"; exponents have at
// least three digits; "p" prints 16 capital hexadecimal digits; a null string
// prints nothing; "n" and any other unknown conversion end the output.

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

inline constexpr std::size_t QVX_STR_ALL = ~std::size_t{0}; // "up to the terminating zero"

// Length without the terminating zero; 0 for null.
std::size_t QVXStrLen(const char* text);
std::size_t QVXStrLen(const wchar_t* text);

// Bytes of the character at `text` in the current C locale: 1 below 0x80
// and when the locale reports an error.
int QVXCharMBLen(const char* text);

// Bounded conversions between UTF-32 and UTF-8; a count or length of
// QVX_STR_ALL takes the text up to its terminating zero, a null text is
// empty. Encoding stops writing (but goes on counting) at the first
// character that does not fit whole. Decoding turns every byte that does not
// start a complete sequence into "?".
std::size_t QVXStrEncodeUTF8(char* out, std::size_t size, const wchar_t* text, std::size_t count);
std::size_t QVXStrDecodeUTF8(wchar_t* out, std::size_t size, const char* text, std::size_t length);
// The same: here the system's code page is UTF-8.
std::size_t QVXStrEncodeANSI(char* out, std::size_t size, const wchar_t* text, std::size_t count);
std::size_t QVXStrDecodeANSI(wchar_t* out, std::size_t size, const char* text, std::size_t length);

// The formatter. It works on a copy of `args`, so the caller may pass the
// same list again.
std::size_t QVXStrFormatV(char* out, std::size_t size, const char* format, va_list args);
std::size_t QVXStrFormatV(wchar_t* out, std::size_t size, const wchar_t* format, va_list args);

// The record "%Z" prints: Length is in bytes; the characters are wide with
// "%lZ" or "%wZ", else narrow.
struct QVXCountedString {
    std::uint16_t Length;
    std::uint16_t MaximumLength;
    const void* Buffer;
};

// One floating-point conversion into a bounded buffer: "f" style, or "e"
// style with `e`, or "g" style with `g` (the shorter of the two, trailing
// zeros removed). `precision` is the digits after the point ("g": the
// significant digits); -1 means 6, and at most 310 are produced. `alternate`
// keeps the decimal point even without digits after it.
std::size_t QVXFloat2StrEx(double value, char* out, std::size_t size, std::int32_t precision, bool g, bool e,
                           bool capitals, bool alternate);

// Bounded search and replace of every non-overlapping occurrence of `find`,
// left to right. An empty `find` replaces nothing.
std::size_t QVXStrReplace(char* out, std::size_t size, const char* text, std::size_t length, const char* find,
                          std::size_t findLength, const char* replacement, std::size_t replacementLength);

// A text of the runtime, narrow (char) or wide (wchar_t). A null text makes
// an empty string.
template <class T>
class TQVXString {
public:
    using Other = std::conditional_t<std::is_same_v<T, char>, wchar_t, char>;

    TQVXString() = default;
    TQVXString(const T* text, std::size_t length = QVX_STR_ALL) { Set(text, length); }

    const T* c_str() const { return text_.c_str(); }
    std::size_t GetLength() const { return text_.size(); }
    bool IsEmpty() const { return text_.empty(); }
    std::basic_string<T> const& str() const { return text_; }

    void Set(const T* text, std::size_t length = QVX_STR_ALL);
    void Cat(const T* text, std::size_t length = QVX_STR_ALL);
    void Empty() { text_.clear(); }

    // Replace or append formatted text (see QVXStrFormatV).
    void Format(const T* format, ...);
    void FormatV(const T* format, va_list args);
    void CatFormat(const T* format, ...);
    void CatFormatV(const T* format, va_list args);

    // Set from a text of the other width, converted through UTF-8 (ANSI is
    // UTF-8 here).
    void SetUTF8(const Other* text, std::size_t length = QVX_STR_ALL);
    void SetUTF8(TQVXString<Other> const& text) { SetUTF8(text.c_str(), text.GetLength()); }
    void SetANSI(const Other* text, std::size_t length = QVX_STR_ALL) { SetUTF8(text, length); }
    void SetANSI(TQVXString<Other> const& text) { SetUTF8(text); }

    // Replaces every non-overlapping occurrence of `find`, left to right.
    void Replace(const T* find, std::size_t findLength, const T* replacement, std::size_t replacementLength);

private:
    std::basic_string<T> text_;
};

extern template class TQVXString<char>;
extern template class TQVXString<wchar_t>;
