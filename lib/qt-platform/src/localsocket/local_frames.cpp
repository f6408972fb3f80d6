/*
 * Converts between UTF-8 text and frames made of a 4-byte big-endian byte count followed by UTF-16
 * big-endian code units. encodeFrame converts the leading ASCII run with vector or word arithmetic
 * and hands the rest to Qt's UTF-8 decoder, and frameFor logs texts too long for a frame.
 * FrameReader is a state machine fed by readFrom or append: consume separates count from body,
 * takeUnits turns units into UTF-8 as they arrive, and finishFrame queues each text for next(). An
 * oversized or odd count sets an error that stays until clear(), and readFrames turns it into an
 * aborted socket.
 */
#include "qtplatform/local_frames.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <QIODevice>
#include <QLocalSocket>
#include <QLoggingCategory>
#include <QString>

namespace localsocket {

namespace {

// Count that marks a null text; the reader turns it into an empty text, the same as a count of
// zero.
constexpr std::uint32_t kNullText = 0xFFFFFFFF;
constexpr std::size_t kCountBytes = 4;
// What readFrom() moves from the device at a time: small enough to stay in
// the cache while its units are converted.
constexpr std::size_t kReadChunk = 64 * 1024;

// Unaligned loads and stores through memcpy; the word takes the host's byte order, which the widen
// and narrow helpers treat as little-endian.
std::uint64_t load64(void const* bytes)
{
    std::uint64_t word;
    std::memcpy(&word, bytes, sizeof word);
    return word;
}

void store64(void* bytes, std::uint64_t word)
{
    std::memcpy(bytes, &word, sizeof word);
}

void store32(void* bytes, std::uint32_t word)
{
    std::memcpy(bytes, &word, sizeof word);
}

// Most significant byte first, so a count of 300 (0x12C) is written as 00 00 01 2C.
void putCount(char* out, std::uint32_t count)
{
    out[0] = static_cast<char>(count >> 24);
    out[1] = static_cast<char>(count >> 16);
    out[2] = static_cast<char>(count >> 8);
    out[3] = static_cast<char>(count);
}

// Four ASCII bytes (a little-endian word) as four big-endian UTF-16 units.
std::uint64_t widenFour(std::uint32_t four)
{
    // Spreads each byte into its own 16-bit lane, then shifts it into the lane's high half:
    // 'A','B','C','D' load as 0x44434241, become 0x0044004300420041, then 0x4400430042004100,
    // stored as 00 41 00 42 00 43 00 44.
    std::uint64_t x = four;
    x = (x | x << 16) & 0x0000FFFF0000FFFFull;
    x = (x | x << 8) & 0x00FF00FF00FF00FFull;
    return x << 8;
}

// Four big-endian UTF-16 units below 0x80 (a little-endian word) as four bytes.
std::uint32_t narrowFour(std::uint64_t units)
{
    // Reverse of widenFour: keeps each lane's high byte (the unit's low byte) and packs the four
    // together; meaningful only once the caller has checked every unit is ASCII.
    std::uint64_t x = units >> 8 & 0x00FF00FF00FF00FFull;
    x = (x | x >> 8) & 0x0000FFFF0000FFFFull;
    return static_cast<std::uint32_t>(x | x >> 16);
}

// The leading ASCII bytes of `text` (`size` of them) as big-endian units at
// `out`; returns the bytes done.
std::size_t widenAscii(char const* text, std::size_t size, char* out)
{
    // Three passes share one index: 16 bytes at a time with SSE2, then 4, then 1. Each stops at
    // the first block holding a byte with bit 7 set, so the next, narrower pass gets closer to it.
    // `out` needs room for 2 * size bytes.
    std::size_t done = 0;
#if defined(__SSE2__)
    __m128i const zero = _mm_setzero_si128();
    for (; done + 16 <= size; done += 16) {
        __m128i const bytes = _mm_loadu_si128(reinterpret_cast<__m128i const*>(text + done));
        if (_mm_movemask_epi8(bytes) != 0)
            break;
        // Interleaving zero before each byte gives big-endian units: the low 8 input bytes fill
        // the first 16 output bytes, the high 8 the next 16.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * done), _mm_unpacklo_epi8(zero, bytes));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * done + 16), _mm_unpackhi_epi8(zero, bytes));
    }
#endif
    for (; done + 4 <= size; done += 4) {
        std::uint32_t four;
        std::memcpy(&four, text + done, sizeof four);
        if (four & 0x80808080u)
            break;
        store64(out + 2 * done, widenFour(four));
    }
    for (; done < size && static_cast<unsigned char>(text[done]) < 0x80; ++done) {
        out[2 * done] = 0;
        out[2 * done + 1] = text[done];
    }
    return done;
}

// The leading ASCII units of `units` (`count` of them, big-endian) as bytes
// at `out`; returns the units done.
std::size_t narrowAscii(unsigned char const* units, std::size_t count, char* out)
{
    // The same three passes as widenAscii, in reverse. A unit qualifies only if its high byte is
    // zero and its low byte is below 0x80, so U+00E9 (00 E9) ends the run.
    std::size_t done = 0;
#if defined(__SSE2__)
    // As 16-bit lanes the high byte of a big-endian unit is the lane's low one.
    __m128i const notAscii = _mm_set1_epi16(static_cast<short>(0x80FF));
    __m128i const zero = _mm_setzero_si128();
    for (; done + 16 <= count; done += 16) {
        __m128i const first = _mm_loadu_si128(reinterpret_cast<__m128i const*>(units + 2 * done));
        __m128i const second = _mm_loadu_si128(reinterpret_cast<__m128i const*>(units + 2 * done + 16));
        // OR-ing the two loads lets one test cover all 16 units: a lane stays zero only if the
        // units in that lane of both loads are ASCII.
        __m128i const stray = _mm_and_si128(_mm_or_si128(first, second), notAscii);
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(stray, zero)) != 0xFFFF)
            break;
        // Shifting right by 8 keeps each unit's low byte, and packus cannot saturate because every
        // value is below 0x80.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + done),
                         _mm_packus_epi16(_mm_srli_epi16(first, 8), _mm_srli_epi16(second, 8)));
    }
#endif
    // Every high byte zero, every low byte below 0x80.
    for (; done + 4 <= count; done += 4) {
        std::uint64_t const four = load64(units + 2 * done);
        if (four & 0x80FF80FF80FF80FFull)
            break;
        store32(out + done, narrowFour(four));
    }
    for (; done < count && units[2 * done] == 0 && units[2 * done + 1] < 0x80; ++done)
        out[done] = static_cast<char>(units[2 * done + 1]);
    return done;
}

// Writes the UTF-16 units of `text` big-endian at `out`; returns the bytes written.
std::size_t putUnits(std::string_view text, char* out)
{
    // The ASCII prefix is converted directly; only a text with a non-ASCII byte pays for a
    // QString.
    std::size_t const ascii = widenAscii(text.data(), text.size(), out);
    char* end = out + 2 * ascii;
    if (ascii < text.size()) {
        // The rest from its first non-ASCII byte (a character boundary), by
        // Qt's decoder, which replaces invalid sequences its own way. It
        // drops one byte-order mark at the start of what it decodes: a text's
        // U+FEFF there is put back.
        std::string_view const rest8 = text.substr(ascii);
        if (rest8.substr(0, 3) == "\xEF\xBB\xBF") {
            *end++ = static_cast<char>(0xFE);
            *end++ = static_cast<char>(0xFF);
        }
        // Each QChar is one UTF-16 unit, so a character above U+FFFF comes out as its two
        // surrogates in order.
        QString const rest = QString::fromUtf8(rest8.data(), static_cast<int>(rest8.size()));
        for (QChar const unit : rest) {
            *end++ = static_cast<char>(unit.unicode() >> 8);
            *end++ = static_cast<char>(unit.unicode());
        }
    }
    return static_cast<std::size_t>(end - out);
}

bool isHighSurrogate(char16_t unit)
{
    return unit >= 0xD800 && unit < 0xDC00;
}

bool isLowSurrogate(char16_t unit)
{
    return unit >= 0xDC00 && unit < 0xE000;
}

void appendCodePoint(std::string& out, char32_t point)
{
    // Standard UTF-8 by range: U+00E9 gives C3 A9, U+20AC gives E2 82 AC, and a point rebuilt from
    // a surrogate pair takes four bytes.
    if (point < 0x80) {
        out += static_cast<char>(point);
    } else if (point < 0x800) {
        out += static_cast<char>(0xC0 | point >> 6);
        out += static_cast<char>(0x80 | (point & 0x3F));
    } else if (point < 0x10000) {
        out += static_cast<char>(0xE0 | point >> 12);
        out += static_cast<char>(0x80 | (point >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (point & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | point >> 18);
        out += static_cast<char>(0x80 | (point >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (point >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (point & 0x3F));
    }
}

// What Qt's UTF-8 encoder writes for a surrogate without its other half.
constexpr char kUnpairedSurrogate = '?';

} // namespace

std::optional<QByteArray> encodeFrame(std::string_view text)
{
    // Every UTF-8 byte makes at most one unit, and every three at least two bytes.
    if (text.size() / 3 * 2 > kMaxFrameBytes)
        return std::nullopt;
    // Sized for the upper bound and trimmed by the resize below. Example: "h\xC3\xA9" (3 bytes)
    // allocates 4 + 6, writes the units 0068 00E9, and ends as a frame of 8 bytes with count 4.
    QByteArray frame(static_cast<int>(kCountBytes + 2 * text.size()), Qt::Uninitialized);
    std::size_t const count = putUnits(text, frame.data() + kCountBytes);
    // The check above rejects only texts that are surely too long; this one uses the real byte
    // count.
    if (count > kMaxFrameBytes)
        return std::nullopt;
    putCount(frame.data(), static_cast<std::uint32_t>(count));
    frame.resize(static_cast<int>(kCountBytes + count));
    return frame;
}

std::optional<QByteArray> frameFor(std::string_view text, QLoggingCategory const& category)
{
    auto frame = encodeFrame(text);
    if (!frame)
        qCCritical(category) << "LocalSocket message too long for a frame, dropped:" << text.size() << "Byte(s)";
    return frame;
}

// Reads until the device returns 0 or -1, or a malformed count stops the reader. The buffer is
// kept between calls and is at least kReadChunk bytes.
void FrameReader::readFrom(QIODevice& device)
{
    if (buffer_.size() < kReadChunk)
        buffer_.resize(kReadChunk);
    while (error_ == Result::Ok) {
        qint64 const got = device.read(buffer_.data(), static_cast<qint64>(buffer_.size()));
        if (got <= 0)
            return;
        consume(reinterpret_cast<unsigned char const*>(buffer_.data()), static_cast<std::size_t>(got));
    }
}

void FrameReader::append(std::string_view bytes)
{
    consume(reinterpret_cast<unsigned char const*>(bytes.data()), bytes.size());
}

// countBytes_ below 4 means the count is still being gathered, possibly over several calls;
// otherwise bodyLeft_ body bytes remain. Example: a count arriving as 00 00, then 00 06, returns
// after the first piece with countBytes_ at 2.
void FrameReader::consume(unsigned char const* bytes, std::size_t size)
{
    while (size > 0 && error_ == Result::Ok) {
        if (countBytes_ < kCountBytes) {
            std::size_t const take = std::min(size, kCountBytes - countBytes_);
            std::memcpy(count_ + countBytes_, bytes, take);
            countBytes_ += take;
            // pending_ counts every byte of the unfinished frame, count included.
            pending_ += take;
            bytes += take;
            size -= take;
            if (countBytes_ < kCountBytes)
                return;
            std::uint32_t const count = std::uint32_t{count_[0]} << 24 | std::uint32_t{count_[1]} << 16 |
                                        std::uint32_t{count_[2]} << 8 | std::uint32_t{count_[3]};
            // A null or empty text has no body and completes at once as an empty string, which
            // readFrames skips.
            if (count == kNullText || count == 0) {
                finishFrame();
                continue;
            }
            if (count > kMaxFrameBytes || count % 2 != 0) {
                // Refused before its bytes arrive: nothing after it can be trusted.
                error_ = count > kMaxFrameBytes ? Result::Oversized : Result::OddLength;
                countBytes_ = 0;
                pending_ = 0;
                return;
            }
            bodyLeft_ = count;
            // An ASCII text takes one byte per unit; the string's memory is
            // only touched as the units come.
            text_.reserve(count / 2);
            continue;
        }
        // Capped at the rest of this frame, so the next frame's bytes go through the count branch
        // on the next turn of the loop.
        std::size_t const take = std::min<std::size_t>(size, bodyLeft_);
        takeUnits(bytes, take);
        bodyLeft_ -= static_cast<std::uint32_t>(take);
        pending_ += take;
        bytes += take;
        size -= take;
        if (bodyLeft_ == 0)
            finishFrame();
    }
}

// A piece of body may end in the middle of a unit or between the halves of a surrogate pair.
// oddByte_ (-1 when unused) and highSurrogate_ (0 when unused) carry these into the next call.
void FrameReader::takeUnits(unsigned char const* bytes, std::size_t size)
{
    // The slow path for one unit. A waiting high surrogate pairs with a low one: D83D then DE00
    // gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. Any other unit first flushes the waiting
    // high surrogate as '?'.
    auto const unit = [this](char16_t value) {
        if (highSurrogate_ != 0) {
            if (isLowSurrogate(value)) {
                appendCodePoint(text_, 0x10000 + ((char32_t{highSurrogate_} - 0xD800) << 10) + (value - 0xDC00));
                highSurrogate_ = 0;
                return;
            }
            text_ += kUnpairedSurrogate;
            highSurrogate_ = 0;
        }
        if (isHighSurrogate(value))
            highSurrogate_ = value;
        else if (isLowSurrogate(value))
            text_ += kUnpairedSurrogate;
        else
            appendCodePoint(text_, value);
    };

    // Completes a unit whose high byte ended the previous piece; counts are even, so this always
    // happens within the same frame.
    if (oddByte_ >= 0 && size > 0) {
        unit(static_cast<char16_t>(oddByte_ << 8 | bytes[0]));
        oddByte_ = -1;
        ++bytes;
        --size;
    }
    while (size >= 2) {
        // The fast path runs only with no high surrogate waiting, because the next unit must first
        // be checked against it.
        if (highSurrogate_ == 0) {
            std::size_t const at = text_.size();
            // Grows the string by one byte per unit, lets narrowAscii fill what it can, then
            // shrinks to what it wrote.
            text_.resize(at + size / 2);
            std::size_t const ascii = narrowAscii(bytes, size / 2, text_.data() + at);
            text_.resize(at + ascii);
            bytes += 2 * ascii;
            size -= 2 * ascii;
            if (size < 2)
                break;
        }
        // A non-ASCII unit goes through the slow path, and the loop then tries the fast path
        // again.
        unit(static_cast<char16_t>(bytes[0] << 8 | bytes[1]));
        bytes += 2;
        size -= 2;
    }
    if (size == 1)
        oddByte_ = bytes[0];
}

void FrameReader::finishFrame()
{
    // A high surrogate still waiting at the frame's end becomes '?', so a pair never spans two
    // frames.
    if (highSurrogate_ != 0)
        text_ += kUnpairedSurrogate;
    highSurrogate_ = 0;
    complete_.push_back(std::move(text_));
    // The moved-from string is in an unspecified state, so the next frame gets a fresh one.
    text_ = std::string();
    countBytes_ = 0;
    bodyLeft_ = 0;
    pending_ = 0;
}

std::optional<std::string> FrameReader::next()
{
    if (complete_.empty())
        return std::nullopt;
    std::string text = std::move(complete_.front());
    complete_.pop_front();
    return text;
}

// Unlike finishFrame, this also drops queued texts and the error, so a new connection starts from
// scratch.
void FrameReader::clear()
{
    complete_.clear();
    error_ = Result::Ok;
    countBytes_ = 0;
    bodyLeft_ = 0;
    pending_ = 0;
    text_.clear();
    oddByte_ = -1;
    highSurrogate_ = 0;
}

// Texts completed before a bad count are still delivered, in order. Returns false only after
// logging the malformed frame, naming the peer if given, and aborting the socket.
bool readFrames(QLocalSocket& socket, FrameReader& reader, std::function<void(std::string text)> const& onText,
                QLoggingCategory const& category, QString const& peer)
{
    reader.readFrom(socket);
    while (auto text = reader.next())
        if (!text->empty())
            onText(std::move(*text));
    auto const result = reader.error();
    if (result == FrameReader::Result::Ok)
        return true;
    char const* const kind = result == FrameReader::Result::Oversized ? "(too long)" : "(odd length)";
    if (peer.isEmpty())
        qCCritical(category) << "LocalSocket received a malformed frame" << kind << ", dropping the connection";
    else
        qCCritical(category) << "LocalSocket received a malformed frame from" << peer << kind
                             << ", dropping the connection";
    socket.abort();
    return false;
}

} // namespace localsocket

fmt::appender fmt::formatter<localsocket::FrameText>::format(localsocket::FrameText const& text,
                                                             fmt::format_context& ctx) const
{
    localsocket::FrameReader reader;
    reader.append(std::string_view(text.frame.constData(), static_cast<std::size_t>(text.frame.size())));
    // Only the frame's first text is used; an incomplete or malformed frame formats as nothing.
    auto const decoded = reader.next().value_or(std::string());
    return std::copy(decoded.begin(), decoded.end(), ctx.out());
}
