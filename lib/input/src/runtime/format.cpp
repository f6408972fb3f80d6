// The runtime's formatter and its floating-point conversion.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "bounded_output.h"
#include "input/runtime/text.h"
#include "utf8.h"

using qvx_internal::BoundedOutput;

namespace {

// ---------------------------------------------------------------------------
// Floating point

constexpr int kDigitArea = 312;
// Equals kDigitArea - 2, the most digits Float2Str_Core accepts; larger precisions are lowered to
// it before they reach the generator.
constexpr int kMaxFloatPrecision = 310;

// The decimal digits of a value's magnitude: value = 0.d1d2d3... x 10^decimalPoint.
struct Digits {
    // The generator also uses the tail of this array as scratch, writing integer digits backwards
    // from index kDigitArea - 1 before moving them to the front.
    char text[kDigitArea + 2]; // zero-terminated; room for a carry out of the last place
    int decimalPoint = 0;
    bool negative = false;

    // The digit at `index`; "0" outside the digits produced.
    char At(int index) const { return index >= 0 && index < length ? text[index] : '0'; }
    // Set from strlen after generation. At treats every index beyond it as '0', and the writers
    // rely on that for places past the stored digits.
    int length = 0;
};

// The classic ecvt/fcvt digit generator: `ndigits` significant digits
// (eStyle) or digits after the point, rounded half up at the first digit
// left out.
void Float2Str_Core(double value, int ndigits, bool eStyle, Digits& digits)
{
    char* buffer = digits.text;
    // Negative counts become 0. In e style the upper clamp keeps the rounding digit and the
    // terminator inside text.
    ndigits = std::clamp(ndigits, 0, kDigitArea - 2);
    int exponent = 0;
    int next = 0;
    digits.negative = value < 0;
    if (digits.negative)
        value = -value;

    double integer;
    double fraction = std::modf(value, &integer);
    if (integer != 0) {
        // Integer digits from the right, each from the remainder of a
        // division by 10 (the 0.03 absorbs its representation error).
        int from = kDigitArea;
        while (integer != 0) {
            const double remainder = std::modf(integer / 10, &integer);
            // Suppose the remainder of 7 / 10 is stored slightly below 0.7. Truncating it times 10
            // would give 6, but adding 0.03 first gives 7.3, which truncates to 7. The exponent
            // ends as the count of integer digits.
            buffer[--from] = static_cast<char>(static_cast<int>((remainder + .03) * 10) + '0');
            ++exponent;
        }
        // Moves the integer digits from the tail to the front, where the fraction digits will
        // follow them.
        while (from < kDigitArea)
            buffer[next++] = buffer[from++];
    } else if (fraction > 0) {
        double scaled;
        // Leading fraction zeros lower the exponent instead of becoming digits: 0.0078125 leaves
        // fraction 0.78125 and exponent -2, that is 0.78125 x 10^-2.
        while ((scaled = fraction * 10) < 1) {
            fraction = scaled;
            --exponent;
        }
    }

    // In fixed style ndigits counts places after the point, so the exponent shifts it. With 3
    // integer digits and ndigits 2, the digit at index 5 decides the rounding.
    int last = eStyle ? ndigits : ndigits + exponent; // the digit that decides the rounding
    digits.decimalPoint = exponent;
    // The value rounds to nothing in fixed style. For 0.0078125 to 1 place, exponent -2 gives last
    // -1, no digit is stored, and writeFixed prints 0.0 from At's zeros.
    if (last < 0) {
        buffer[0] = '\0';
    } else {
        // Generates one digit past the kept ones, stopping early if the buffer fills.
        while (next <= last && next < kDigitArea) {
            double digit;
            fraction = std::modf(fraction * 10, &digit);
            buffer[next++] = static_cast<char>(static_cast<int>(digit) + '0');
        }
        // More digits were requested than fit, so the string is cut at the buffer's end and no
        // rounding takes place.
        if (last >= kDigitArea) {
            buffer[kDigitArea - 1] = '\0';
        } else {
            next = last;
            // Adding 5 to the first dropped digit carries into the kept ones. For 9.75 to 1 place
            // the digits are 9, 7, 5; the 5 overflows, the 7 becomes 8, and the result is 98 with
            // decimal point 1, giving 9.8.
            buffer[last] += 5;
            while (buffer[last] > '9') {
                buffer[last] = '0';
                if (last > 0) {
                    ++buffer[--last];
                } else {
                    // The carry ran out of the first digit: every kept digit is now 0, so the
                    // first becomes 1 and the point moves right. In fixed style one more integer
                    // digit means one more kept digit, so 9.5 to 0 places ends as 10 with decimal
                    // point 2.
                    buffer[last] = '1';
                    ++digits.decimalPoint;
                    if (!eStyle) {
                        if (next > 0)
                            buffer[next] = '0';
                        ++next;
                    }
                }
            }
            // Ends the string at the rounding digit's place, dropping that digit. After a
            // fixed-style carry the string is one digit longer.
            buffer[next] = '\0';
        }
    }
    digits.length = static_cast<int>(std::strlen(buffer));
}

// Drops trailing zeros of `count` fraction digits starting at digit `first`.
int withoutTrailingZeros(Digits const& digits, int first, int count)
{
    // Reads through At, so places past the stored digits count as zeros and are dropped as well.
    while (count > 0 && digits.At(first + count - 1) == '0')
        --count;
    return count;
}

// "ddd.ddd": the integer digits (at least "0"), then `fraction` digits.
void writeFixed(BoundedOutput<char>& out, Digits const& digits, int fraction, bool trim, bool alternate)
{
    // At supplies '0' for places beyond the stored digits, so the integer part always gets its
    // full decimalPoint length.
    if (digits.decimalPoint > 0) {
        for (int i = 0; i < digits.decimalPoint; ++i)
            out.Put(digits.At(i));
    } else {
        // A value below 1 has decimal point 0 or less, so its integer part is a single 0.
        out.Put('0');
    }
    if (trim)
        fraction = withoutTrailingZeros(digits, digits.decimalPoint, fraction);
    // alternate keeps the point even when no fraction digit follows, giving 3. for 3 at precision
    // 0.
    if (fraction > 0 || alternate)
        out.Put('.');
    for (int i = 0; i < fraction; ++i)
        out.Put(digits.At(digits.decimalPoint + i));
}

// "d.ddde+xxx": one digit, `fraction` digits, the exponent with at least
// three digits.
void writeExponent(BoundedOutput<char>& out, Digits const& digits, int fraction, bool trim, bool alternate,
                   bool capitals, int exponent)
{
    out.Put(digits.At(0));
    if (trim)
        fraction = withoutTrailingZeros(digits, 1, fraction);
    if (fraction > 0 || alternate)
        out.Put('.');
    for (int i = 0; i < fraction; ++i)
        out.Put(digits.At(1 + i));
    out.Put(capitals ? 'E' : 'e');
    // Exponent 5 prints as e+005 and -12 as e-012; the hundreds digit is written unconditionally.
    out.Put(exponent < 0 ? '-' : '+');
    const int magnitude = std::abs(exponent);
    out.Put(static_cast<char>('0' + magnitude / 100 % 10));
    if (magnitude >= 1000)
        out.Put(static_cast<char>('0' + magnitude / 1000)); // not reached by a double
    out.Put(static_cast<char>('0' + magnitude / 10 % 10));
    out.Put(static_cast<char>('0' + magnitude % 10));
}

} // namespace

// Returns BoundedOutput's result: the formatted length when all of it fit into out, otherwise that
// length plus one. g selects the %g style, else e selects exponent style, else fixed style.
std::size_t QVXFloat2StrEx(double value, char* out, std::size_t size, std::int32_t precision, bool g, bool e,
                           bool capitals, bool alternate)
{
    BoundedOutput<char> output(out, size);
    if (std::isnan(value)) {
        output.Put(capitals ? "NAN" : "nan", 3);
        return output.Finish();
    }
    if (std::isinf(value)) {
        if (value < 0)
            output.Put('-');
        output.Put(capitals ? "INF" : "inf", 3);
        return output.Finish();
    }

    // A negative precision means none was given, and it defaults to 6.
    if (precision < 0)
        precision = 6;
    precision = std::min(precision, kMaxFloatPrecision);
    Digits digits;
    if (g) {
        // %g counts significant digits, so precision 0 still shows one digit.
        if (precision == 0)
            precision = 1;
        Float2Str_Core(value, precision, true, digits);
        // For zero the generator stores only zeros with decimal point 0, which would give exponent
        // -1, so zero is pinned to exponent 0.
        const int exponent = value == 0 ? 0 : digits.decimalPoint - 1;
        if (digits.negative)
            output.Put('-');
        // With precision 6, 1234567 rounds to the digits 123457 with exponent 6, which is not
        // below 6, and prints as 1.23457e+006. By contrast, 123456 has exponent 5 and prints as
        // 123456 with no fraction digits.
        if (exponent < -4 || exponent >= precision)
            writeExponent(output, digits, precision - 1, true, alternate, capitals, exponent);
        else
            writeFixed(output, digits, precision - 1 - exponent, true, alternate);
    } else if (e) {
        // One digit before the point plus precision digits after it, hence precision + 1
        // significant digits.
        Float2Str_Core(value, precision + 1, true, digits);
        if (digits.negative)
            output.Put('-');
        writeExponent(output, digits, precision, false, alternate, capitals,
                      value == 0 ? 0 : digits.decimalPoint - 1);
    } else {
        // In fixed style, precision counts the digits after the point.
        Float2Str_Core(value, precision, false, digits);
        if (digits.negative)
            output.Put('-');
        writeFixed(output, digits, precision, false, alternate);
    }
    return output.Finish();
}

namespace {

// ---------------------------------------------------------------------------
// The formatter

enum State : unsigned char { kNormal, kPercent, kFlag, kWidth, kDot, kPrecision, kSize, kType, kInvalid };
// Character classes index the rows of kNextState and states index its columns, so the enumerator
// order must match the table's layout.
enum CharClass : unsigned char { kOther, kPercentSign, kDotSign, kStar, kZero, kDigit, kFlagChar, kSizeChar, kTypeChar };

// The next state by character class (rows) and current state (columns).
constexpr State kNextState[9][9] = {
    //            normal    percent    flag      width     dot         precision   size      type      invalid
    /* other   */ {kNormal, kInvalid, kInvalid, kInvalid, kInvalid, kInvalid, kInvalid, kNormal, kNormal},
    /* percent */ {kPercent, kNormal, kInvalid, kInvalid, kInvalid, kInvalid, kInvalid, kPercent, kNormal},
    /* dot     */ {kNormal, kDot, kDot, kDot, kInvalid, kInvalid, kInvalid, kNormal, kNormal},
    /* star    */ {kNormal, kWidth, kWidth, kInvalid, kPrecision, kInvalid, kInvalid, kNormal, kNormal},
    /* zero    */ {kNormal, kFlag, kFlag, kWidth, kPrecision, kPrecision, kInvalid, kNormal, kNormal},
    /* digit   */ {kNormal, kWidth, kWidth, kWidth, kPrecision, kPrecision, kInvalid, kNormal, kNormal},
    /* flag    */ {kNormal, kFlag, kFlag, kInvalid, kInvalid, kInvalid, kInvalid, kNormal, kNormal},
    /* size    */ {kNormal, kSize, kSize, kSize, kSize, kSize, kSize, kNormal, kNormal},
    /* type    */ {kNormal, kType, kType, kType, kType, kType, kType, kNormal, kNormal},
};

// The range test runs before the cast to char, so a wide character is never narrowed into a match,
// and every character above 'x' is plain text.
template <class T>
CharClass classify(T c)
{
    if (c < T(' ') || c > T('x'))
        return kOther;
    switch (static_cast<char>(c)) {
    case '%':
        return kPercentSign;
    case '.':
        return kDotSign;
    case '*':
        return kStar;
    case '0':
        return kZero;
    case ' ':
    case '#':
    case '+':
    case '-':
        return kFlagChar;
    case 'F':
    case 'I':
    case 'L':
    case 'N':
    case 'h':
    case 'l':
    case 'w':
        return kSizeChar;
    case 'A':
    case 'C':
    case 'E':
    case 'G':
    case 'S':
    case 'X':
    case 'Z':
    case 'a':
    case 'c':
    case 'd':
    case 'e':
    case 'f':
    case 'g':
    case 'i':
    case 'o':
    case 'p':
    case 's':
    case 'u':
    case 'x':
        return kTypeChar;
    default:
        // Only 1 to 9 fall here. 0 has its own class because it is a flag before a width and a
        // digit within one.
        return c >= T('1') && c <= T('9') ? kDigit : kOther;
    }
}

// Caps integer precision so that the digits plus an octal prefix fit in the work area of kWorkArea
// + 1.
constexpr int kMaxIntegerPrecision = 512;
constexpr std::size_t kWorkArea = 512;
// Widths and precisions stop growing here.
constexpr long long kMaxFieldSize = 0x7FFFFFFF;

// One conversion's flags, width, precision and size.
struct Conversion {
    bool leftJustify = false;
    bool alwaysSign = false;
    bool blankSign = false;
    bool alternate = false;
    bool zeroPad = false;
    long long width = 0;
    long long precision = -1; // none
    // Set by h, l, ll, I32 or I64, and chooses which type va_arg reads for integers.
    enum { kInt32, kInt16, kInt64 } integer = kInt32;
    // h selects narrow and l or w select wide; kOutputWidth leaves c and s to the letter's case,
    // as wideArgument decides.
    enum { kOutputWidth, kNarrow, kWide } characters = kOutputWidth;
    // Lets an l that directly follows another l select 64 bits.
    bool lastSizeWasL = false;
};

// Output length of `count` characters of type S written as type T.
template <class T, class S>
std::size_t convertedLength(const S* text, std::size_t count)
{
    // Counts in output units, so width padding measures what is actually written: UTF-8 bytes for
    // narrow output, decoded characters for wide output.
    if constexpr (std::is_same_v<T, S>) {
        return count;
    } else if constexpr (std::is_same_v<T, char>) {
        std::size_t length = 0;
        char bytes[qvx_internal::kMaxUtf8Bytes];
        for (std::size_t i = 0; i < count; ++i)
            length += qvx_internal::EncodeUtf8(text[i], bytes);
        return length;
    } else {
        std::size_t length = 0;
        wchar_t character;
        for (std::size_t at = 0; at < count; ++length)
            at += qvx_internal::DecodeUtf8(text + at, count - at, character);
        return length;
    }
}

template <class T, class S>
void putConverted(BoundedOutput<T>& out, const S* text, std::size_t count)
{
    if constexpr (std::is_same_v<T, S>) {
        out.Put(text, count);
    } else if constexpr (std::is_same_v<T, char>) {
        char bytes[qvx_internal::kMaxUtf8Bytes];
        for (std::size_t i = 0; i < count; ++i)
            out.Put(bytes, qvx_internal::EncodeUtf8(text[i], bytes));
    } else {
        wchar_t character;
        // count is in bytes here; one wide character goes out for each sequence DecodeUtf8
        // consumes.
        for (std::size_t at = 0; at < count;) {
            at += qvx_internal::DecodeUtf8(text + at, count - at, character);
            out.Put(character);
        }
    }
}

template <class S>
std::size_t boundedLength(const S* text, long long precision)
{
    std::size_t length = 0;
    // The precision is tested before the text is read, so with precision 3 at most 3 characters
    // are read and the text need not be terminated within them.
    while ((precision < 0 || static_cast<long long>(length) < precision) && text[length])
        ++length;
    return length;
}

template <class T>
class Formatter {
public:
    static constexpr bool kWideOutput = std::is_same_v<T, wchar_t>;

    // Works on its own copy of the argument list, released in the destructor, so each va_arg here
    // advances only the copy.
    Formatter(T* out, std::size_t size, va_list args) : out_(out, size) { va_copy(args_, args); }
    ~Formatter() { va_end(args_); }

    std::size_t Run(const T* format)
    {
        State state = kNormal;
        // A null format yields an empty, counted result.
        for (const T* at = format; at && *at; ++at) {
            // Each character moves the state machine once. For example, %-5d passes through
            // percent, flag, width and type, while %% returns to normal on the second % and prints
            // it as text.
            state = kNextState[classify(*at)][state];
            switch (state) {
            case kNormal:
                if constexpr (kWideOutput) {
                    out_.Put(*at);
                } else {
                    // A multibyte character goes out whole.
                    for (int length = QVXCharMBLen(at); length > 1 && at[1]; --length)
                        out_.Put(*at++);
                    // at ends on the character's last byte, so none of its bytes is fed to the
                    // state table, and a terminator inside it stops the copy early.
                    out_.Put(*at);
                }
                break;
            case kPercent:
                // Each % starts a fresh conversion, clearing the previous one's flags, width,
                // precision and size.
                conversion_ = Conversion{};
                break;
            case kFlag:
                setFlag(*at);
                break;
            case kWidth:
                if (*at == T('*')) {
                    // A negative * width such as -8 means left-justified with width 8.
                    long long width = va_arg(args_, int);
                    if (width < 0) {
                        conversion_.leftJustify = true;
                        width = -width;
                    }
                    conversion_.width = width;
                } else {
                    // Decimal digits accumulate, capped at kMaxFieldSize so a long run of digits
                    // cannot overflow.
                    conversion_.width = std::min(conversion_.width * 10 + (*at - T('0')), kMaxFieldSize);
                }
                break;
            case kDot:
                // A bare dot means precision 0, so %.f prints no fraction digits.
                conversion_.precision = 0;
                break;
            case kPrecision:
                // A negative * precision becomes -1, the same as giving none.
                if (*at == T('*'))
                    conversion_.precision = std::max(va_arg(args_, int), -1);
                else
                    conversion_.precision = std::min(conversion_.precision * 10 + (*at - T('0')), kMaxFieldSize);
                break;
            case kSize:
                if (!setSize(at))
                    state = kNormal; // printed as text
                break;
            case kType:
                convert(*at);
                break;
            case kInvalid:
                // A character that cannot continue a conversion, such as the - in %5-d, ends
                // formatting; the text so far is terminated and counted.
                return out_.Finish();
            }
        }
        return out_.Finish();
    }

private:
    // Flags may repeat and come in any order; each one only sets its own field.
    void setFlag(T flag)
    {
        switch (static_cast<char>(flag)) {
        case '-':
            conversion_.leftJustify = true;
            break;
        case '+':
            conversion_.alwaysSign = true;
            break;
        case ' ':
            conversion_.blankSign = true;
            break;
        case '#':
            conversion_.alternate = true;
            break;
        case '0':
            conversion_.zeroPad = true;
            break;
        }
    }

    // False when the size letter is to be printed as text instead; `at` may
    // move past the digits of "I64" and "I32".
    bool setSize(const T*& at)
    {
        // Only an l directly after another l counts as ll; any other size letter clears the memory
        // of the previous l.
        const bool afterL = conversion_.lastSizeWasL;
        conversion_.lastSizeWasL = false;
        switch (static_cast<char>(*at)) {
        case 'h':
            conversion_.integer = Conversion::kInt16;
            conversion_.characters = Conversion::kNarrow;
            break;
        case 'l':
            conversion_.integer = afterL ? Conversion::kInt64 : Conversion::kInt32;
            conversion_.characters = Conversion::kWide;
            conversion_.lastSizeWasL = true;
            break;
        case 'w':
            conversion_.characters = Conversion::kWide;
            break;
        case 'I':
            // Peeks up to two characters ahead; the && stops at a terminator before reading past
            // it.
            if (at[1] == T('6') && at[2] == T('4')) {
                conversion_.integer = Conversion::kInt64;
                at += 2;
            } else if (at[1] == T('3') && at[2] == T('2')) {
                conversion_.integer = Conversion::kInt32;
                at += 2;
            } else if (at[1] && std::strchr("diouxX", static_cast<char>(at[1])) && at[1] <= T('x')) {
                conversion_.integer = Conversion::kInt64;
            } else {
                out_.Put(*at);
                return false;
            }
            break;
        default: // "L", "F" and "N" mean nothing here
            break;
        }
        return true;
    }

    // Whether a "c", "s" (capital: "C", "S") argument is a wide one.
    bool wideArgument(bool capital) const
    {
        // An explicit h, l or w decides. Otherwise c and s match the output's width while C and S
        // take the other one, so %S in narrow output reads a wchar_t string.
        if (conversion_.characters != Conversion::kOutputWidth)
            return conversion_.characters == Conversion::kWide;
        return kWideOutput != capital;
    }

    // Lays out prefix and text within the width.
    template <class WriteText>
    void emit(const T* prefix, std::size_t prefixLength, std::size_t textLength, WriteText writeText)
    {
        // Padding is the width minus prefix and text. For %+06d with 42 the prefix is +, the text
        // is 42 and the padding is 3, so the output is +00042. Left justification puts spaces
        // after the text and overrides zero padding.
        const std::size_t length = prefixLength + textLength;
        const std::size_t padding =
            static_cast<std::size_t>(conversion_.width) > length ? static_cast<std::size_t>(conversion_.width) - length : 0;
        if (!conversion_.leftJustify && !conversion_.zeroPad)
            out_.Fill(T(' '), padding);
        out_.Put(prefix, prefixLength);
        if (!conversion_.leftJustify && conversion_.zeroPad)
            out_.Fill(T('0'), padding);
        writeText();
        if (conversion_.leftJustify)
            out_.Fill(T(' '), padding);
    }

    template <class S>
    void emitText(const S* text, std::size_t count)
    {
        // Gives emit a valid prefix pointer for its zero-length put.
        const T noPrefix[1] = {};
        emit(noPrefix, 0, convertedLength<T>(text, count), [&] { putConverted(out_, text, count); });
    }

    void convert(T type)
    {
        switch (static_cast<char>(type)) {
        case 'd':
        case 'i':
            convertInteger(10, true, false);
            break;
        case 'u':
            convertInteger(10, false, false);
            break;
        case 'o':
            convertInteger(8, false, false);
            break;
        case 'x':
            convertInteger(16, false, false);
            break;
        case 'X':
            convertInteger(16, false, true);
            break;
        // Pointers are read as 64-bit values and print as 16 uppercase hex digits, so 0x1F prints
        // as 000000000000001F.
        case 'p':
            conversion_.integer = Conversion::kInt64;
            conversion_.precision = 16;
            convertInteger(16, false, true);
            break;
        case 'c':
        case 'C':
            convertCharacter(type == T('C'));
            break;
        case 's':
        case 'S':
            convertString(type == T('S'));
            break;
        case 'Z':
            convertCountedString();
            break;
        case 'e':
        case 'E':
            convertFloat(false, true, type == T('E'));
            break;
        case 'g':
        case 'G':
            convertFloat(true, false, type == T('G'));
            break;
        // f, a and A all take the fixed-point path; capital A writes nan and inf in capitals.
        case 'f':
        case 'a':
        case 'A':
            convertFloat(false, false, type == T('A'));
            break;
        }
    }

    void convertInteger(unsigned radix, bool isSigned, bool capitals)
    {
        std::uint64_t magnitude;
        bool negative = false;
        if (isSigned) {
            std::int64_t value;
            switch (conversion_.integer) {
            case Conversion::kInt64:
                value = va_arg(args_, long long);
                break;
            case Conversion::kInt16:
                // Arguments narrower than int arrive promoted, so h reads an int and truncates it
                // to 16 bits.
                value = static_cast<std::int16_t>(va_arg(args_, int));
                break;
            default:
                value = va_arg(args_, int);
                break;
            }
            negative = value < 0;
            // Negating in unsigned arithmetic keeps the most negative 64-bit value from
            // overflowing.
            magnitude = negative ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
        } else {
            switch (conversion_.integer) {
            case Conversion::kInt64:
                magnitude = va_arg(args_, unsigned long long);
                break;
            case Conversion::kInt16:
                magnitude = static_cast<std::uint16_t>(va_arg(args_, unsigned));
                break;
            default:
                magnitude = va_arg(args_, unsigned);
                break;
            }
        }

        // Precision is a minimum digit count and defaults to 1, so zero prints as 0. Any explicit
        // precision turns off zero padding, and %.0d of 0 prints nothing.
        int precision = 1;
        if (conversion_.precision >= 0) {
            precision = static_cast<int>(std::min<long long>(conversion_.precision, kMaxIntegerPrecision));
            conversion_.zeroPad = false;
        }

        // Digits from the right, then the precision's leading zeros.
        T work[kWorkArea + 1];
        T* text = work + kWorkArea + 1;
        const char* digitSet = capitals ? "0123456789ABCDEF" : "0123456789abcdef";
        // Writes right to left, ending at the work area's end. For %.5x of 255 the loop writes f,
        // f, then three zeros, giving 000ff.
        for (std::uint64_t rest = magnitude; precision-- > 0 || rest != 0; rest /= radix)
            *--text = T(digitSet[rest % radix]);
        // The octal alternate form adds a leading 0 only when the digits do not already start with
        // one, so %#o of 8 gives 010 while %#o of 0 gives 0.
        if (radix == 8 && conversion_.alternate && (text == work + kWorkArea + 1 || *text != T('0')))
            *--text = T('0');

        T prefix[2];
        std::size_t prefixLength = 0;
        if (isSigned) {
            if (negative)
                prefix[prefixLength++] = T('-');
            else if (conversion_.alwaysSign)
                prefix[prefixLength++] = T('+');
            else if (conversion_.blankSign)
                prefix[prefixLength++] = T(' ');
        } else if (radix == 16 && conversion_.alternate && magnitude != 0) {
            // Reached only for a nonzero value, so %#x of 0 prints just 0.
            prefix[prefixLength++] = T('0');
            prefix[prefixLength++] = capitals ? T('X') : T('x');
        }
        // The length runs from the first written digit to the area's end.
        const auto length = static_cast<std::size_t>(work + kWorkArea + 1 - text);
        emit(prefix, prefixLength, length, [&] { out_.Put(text, length); });
    }

    void convertCharacter(bool capital)
    {
        if (wideArgument(capital)) {
            // c reads an int argument and narrows it to the chosen character type.
            const auto character = static_cast<wchar_t>(va_arg(args_, int));
            emitText(&character, 1);
        } else {
            const auto character = static_cast<char>(va_arg(args_, int));
            emitText(&character, 1);
        }
    }

    void convertString(bool capital)
    {
        if (wideArgument(capital)) {
            const auto* text = va_arg(args_, const wchar_t*);
            // A null pointer prints as an empty string, and the precision limits how many
            // characters are taken.
            if (text)
                emitText(text, boundedLength(text, conversion_.precision));
            else
                emitText(L"", 0);
        } else {
            const auto* text = va_arg(args_, const char*);
            if (text)
                emitText(text, boundedLength(text, conversion_.precision));
            else
                emitText("", 0);
        }
    }

    void convertCountedString()
    {
        const auto* record = va_arg(args_, const QVXCountedString*);
        // Z takes a pointer to a counted string whose Length is in bytes. A null record or buffer
        // prints nothing, and only an explicit l or w selects wide text.
        const void* buffer = record ? record->Buffer : nullptr;
        if (conversion_.characters == Conversion::kWide)
            emitText(static_cast<const wchar_t*>(buffer), buffer ? record->Length / sizeof(wchar_t) : 0);
        else
            emitText(static_cast<const char*>(buffer), buffer ? record->Length : 0);
    }

    void convertFloat(bool g, bool e, bool capitals)
    {
        // Float arguments arrive as double, so float and double are both read this way.
        const double value = va_arg(args_, double);
        char work[kWorkArea];
        // The number is formatted narrow into a local buffer first, then copied out one character
        // at a time. A precision of -1 passes through and becomes 6 there.
        QVXFloat2StrEx(value, work, sizeof work, static_cast<std::int32_t>(std::min(conversion_.precision, kMaxFieldSize)),
                       g, e, capitals, conversion_.alternate);
        const char* text = work;
        T prefix[1];
        std::size_t prefixLength = 0;
        // The minus sign moves into the prefix so that zero padding lands after it: %08.2f of -3.5
        // gives -0003.50.
        if (*text == '-') {
            prefix[prefixLength++] = T('-');
            ++text;
        } else if (conversion_.alwaysSign) {
            prefix[prefixLength++] = T('+');
        } else if (conversion_.blankSign) {
            prefix[prefixLength++] = T(' ');
        }
        const std::size_t length = std::strlen(text);
        emit(prefix, prefixLength, length, [&] {
            for (std::size_t i = 0; i < length; ++i)
                out_.Put(T(text[i]));
        });
    }

    // Keeps the running count of everything produced, so Finish reports the total even when the
    // output was cut.
    BoundedOutput<T> out_;
    va_list args_;
    Conversion conversion_;
};

} // namespace

// Returns the formatted length when it all fit in out, otherwise that length plus one. With size 4
// and the format hello, it writes hel and returns 6.
std::size_t QVXStrFormatV(char* out, std::size_t size, const char* format, va_list args)
{
    return Formatter<char>(out, size, args).Run(format);
}

std::size_t QVXStrFormatV(wchar_t* out, std::size_t size, const wchar_t* format, va_list args)
{
    return Formatter<wchar_t>(out, size, args).Run(format);
}
