// The frames of the local sockets, byte for byte, how a stream of them is cut
// into texts whatever pieces it arrives in, and that the conversions on the
// way agree with Qt's own.

#include "qtplatform/local_frames.h"

#include <string>
#include <vector>

#include <QString>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "qtplatform/ilocal_socket.h"

namespace {

using localsocket::FrameReader;

QByteArray bytes(std::vector<unsigned char> const& values)
{
    return QByteArray(reinterpret_cast<char const*>(values.data()), static_cast<int>(values.size()));
}

QByteArray frame(std::string_view text)
{
    return localsocket::encodeFrame(text).value();
}

// The frame Qt's data stream writes for `text`.
QByteArray qtFrame(QString const& text)
{
    QByteArray out;
    auto const count = static_cast<std::uint32_t>(text.size() * 2);
    for (int shift = 24; shift >= 0; shift -= 8)
        out.append(static_cast<char>(count >> shift));
    for (QChar const unit : text) {
        out.append(static_cast<char>(unit.unicode() >> 8));
        out.append(static_cast<char>(unit.unicode()));
    }
    return out;
}

// Every text the reader hands out, fed `stream` in pieces of `pieceSize`.
std::vector<std::string> readInPieces(QByteArray const& stream, int pieceSize, FrameReader& reader)
{
    std::vector<std::string> texts;
    for (int offset = 0; offset < stream.size(); offset += pieceSize) {
        QByteArray const piece = stream.mid(offset, pieceSize);
        reader.append(std::string_view(piece.constData(), static_cast<std::size_t>(piece.size())));
        while (auto text = reader.next())
            texts.push_back(std::move(*text));
    }
    return texts;
}

} // namespace

TEST(LocalFramesTest, AFrameIsTheBigEndianByteCountAndTheUtf16BigEndianText)
{
    // "A", "é" and a character beyond the basic plane (a surrogate pair).
    EXPECT_EQ(frame("A\xC3\xA9\xF0\x9F\x98\x80"), bytes({0, 0, 0, 8, 0x00, 0x41, 0x00, 0xE9, 0xD8, 0x3D, 0xDE, 0x00}));
    EXPECT_EQ(frame(""), bytes({0, 0, 0, 0}));
}

TEST(LocalFramesTest, AByteOrderMarkIsAnyOtherCharacter)
{
    // U+FEFF first, after ASCII, twice, and after another character.
    EXPECT_EQ(frame("\xEF\xBB\xBF"), bytes({0, 0, 0, 2, 0xFE, 0xFF}));
    for (std::string const text : {"\xEF\xBB\xBF" "a", "ab\xEF\xBB\xBF", "\xEF\xBB\xBF\xEF\xBB\xBF",
                                   "\xC3\xA9\xEF\xBB\xBF", "x\xEF\xBB\xBF\xEF\xBF\xBF"}) {
        SCOPED_TRACE(::testing::PrintToString(text));
        FrameReader reader;
        QByteArray const stream = frame(text);
        reader.append(std::string_view(stream.constData(), static_cast<std::size_t>(stream.size())));
        EXPECT_EQ(reader.next(), text);
    }
}

TEST(LocalFramesTest, TextsComeOutWhateverPiecesTheStreamArrivesIn)
{
    QByteArray const stream = frame("first") + frame("") + bytes({0xFF, 0xFF, 0xFF, 0xFF}) // a null text
                              + frame("zw\xC3\xB6lf") + frame(std::string(100, 'a') + "\xF0\x9F\x98\x80" + "end")
                              + frame("last");
    for (int pieceSize : {1, 2, 3, 5, 7, 17, stream.size()}) {
        SCOPED_TRACE(pieceSize);
        FrameReader reader;
        EXPECT_EQ(readInPieces(stream, pieceSize, reader),
                  (std::vector<std::string>{"first", "", "", "zw\xC3\xB6lf",
                                            std::string(100, 'a') + "\xF0\x9F\x98\x80" + "end", "last"}));
        EXPECT_EQ(reader.error(), FrameReader::Result::Ok);
        EXPECT_EQ(reader.pending(), 0u);
    }
}

TEST(LocalFramesTest, ConversionsAgreeWithQtsOwn)
{
    // UTF-8 out: ASCII runs around the eight-byte blocks, other characters at
    // every position of a block, and what is not UTF-8 at all.
    std::vector<std::string> texts = {
        "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xC3", "\xFF", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80",
        "a\xE2\x82", "\xE2\x82" "abc", "\x80\x80", "{\"text\":\"gr\xC3\xBC\xC3\x9F\"}",
    };
    for (std::size_t length = 0; length <= 33; ++length) {
        texts.push_back(std::string(length, 'x'));
        texts.push_back(std::string(length, 'x') + "\xC3\xA9" + std::string(length % 9, 'y'));
    }
    for (auto const& text : texts) {
        SCOPED_TRACE(::testing::PrintToString(text));
        QString const qt = QString::fromUtf8(text.data(), static_cast<int>(text.size()));
        EXPECT_EQ(frame(text), qtFrame(qt));
        // In: Qt's text of the frame, in two pieces split at every odd and even byte.
        QByteArray const stream = qtFrame(qt);
        for (int split : {1, 4, 5, 6, 21, 36}) {
            FrameReader reader;
            reader.append(std::string_view(stream.constData(), static_cast<std::size_t>(std::min(split, stream.size()))));
            if (split < stream.size())
                reader.append(std::string_view(stream.constData() + split, static_cast<std::size_t>(stream.size() - split)));
            EXPECT_EQ(reader.next(), qt.toStdString()) << "split at " << split;
        }
    }

    // UTF-16 in: surrogates without their other half, wherever they stand.
    std::vector<std::vector<char16_t>> const unitTexts = {
        {0xD83D},         {0xDE00},         {0xD83D, 'a'},   {'a', 0xDE00, 'b'}, {0xD83D, 0xD83D, 0xDE00},
        {0xDE00, 0xD83D}, {0xD83D, 0xDE00}, {0x00E9, 0x0800}, {0xFFFF, 0x0080, 0x07FF},
    };
    for (auto const& units : unitTexts) {
        QString const qt(reinterpret_cast<QChar const*>(units.data()), static_cast<int>(units.size()));
        QByteArray const stream = qtFrame(qt) + qtFrame(QString(20, 'z') + qt + QString(20, 'z'));
        for (int pieceSize : {1, 3, stream.size()}) {
            FrameReader reader;
            EXPECT_EQ(readInPieces(stream, pieceSize, reader),
                      (std::vector<std::string>{qt.toStdString(), (QString(20, 'z') + qt + QString(20, 'z')).toStdString()}))
                << ::testing::PrintToString(qt.toStdString()) << " in pieces of " << pieceSize;
        }
    }
}

TEST(LocalFramesTest, ACountBeyondTheCapOrOddIsRefusedBeforeItsBytesArrive)
{
    struct Case {
        char const* name;
        QByteArray header;
        FrameReader::Result result;
    };
    std::uint32_t const tooLong = localsocket::kMaxFrameBytes + 2;
    Case const cases[] = {
        {"over the cap",
         bytes({static_cast<unsigned char>(tooLong >> 24), static_cast<unsigned char>(tooLong >> 16),
                static_cast<unsigned char>(tooLong >> 8), static_cast<unsigned char>(tooLong)}),
         FrameReader::Result::Oversized},
        {"odd", bytes({0, 0, 0, 3, 0, 0x41, 0}), FrameReader::Result::OddLength},
    };
    for (auto const& test : cases) {
        SCOPED_TRACE(test.name);
        FrameReader reader;
        // A good frame before the bad one is still handed out; what follows is not.
        EXPECT_EQ(readInPieces(frame("before") + test.header + frame("after"), 1, reader),
                  std::vector<std::string>{"before"});
        EXPECT_EQ(reader.error(), test.result);
        EXPECT_EQ(reader.pending(), 0u);
    }
    // Exactly at the cap is a frame like any other: it waits for its bytes.
    FrameReader reader;
    std::uint32_t const atCap = localsocket::kMaxFrameBytes;
    EXPECT_TRUE(readInPieces(bytes({static_cast<unsigned char>(atCap >> 24), static_cast<unsigned char>(atCap >> 16),
                                    static_cast<unsigned char>(atCap >> 8), static_cast<unsigned char>(atCap), 0, 'x'}),
                             6, reader)
                    .empty());
    EXPECT_EQ(reader.error(), FrameReader::Result::Ok);
    EXPECT_EQ(reader.pending(), 6u);
    reader.clear();
    EXPECT_EQ(reader.pending(), 0u);
}

TEST(LocalFramesTest, ATextTooLongForAFrameIsNotEncoded)
{
    auto const half = static_cast<std::size_t>(localsocket::kMaxFrameBytes / 2);
    EXPECT_FALSE(localsocket::encodeFrame(std::string(half + 1, 'x')));
    EXPECT_EQ(localsocket::encodeFrame(std::string(half, 'x'))->size(), static_cast<int>(localsocket::kMaxFrameBytes + 4));
    // Longer in UTF-8 than half the cap, but three bytes make a single unit.
    std::string euros;
    for (std::size_t i = 0; i < half / 2; ++i)
        euros += "\xE2\x82\xAC";
    EXPECT_EQ(localsocket::encodeFrame(euros)->size(), static_cast<int>(half + 4));
}

TEST(LocalFramesTest, ALogLineShowsAFramesText)
{
    EXPECT_EQ(fmt::format("sent: {}", localsocket::FrameText{frame("gr\xC3\xBC\xC3\x9F")}), "sent: gr\xC3\xBC\xC3\x9F");
}
