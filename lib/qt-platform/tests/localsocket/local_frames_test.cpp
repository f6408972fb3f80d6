// The frames of the local sockets, byte for byte, and how a stream of them
// is cut into texts whatever pieces it arrives in.

#include "qtplatform/local_frames.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qtplatform/ilocal_socket.h"

namespace {

using localsocket::FrameReader;

QByteArray bytes(std::vector<unsigned char> const& values)
{
    return QByteArray(reinterpret_cast<char const*>(values.data()), static_cast<int>(values.size()));
}

// Every text the reader hands out, as UTF-8.
struct Texts {
    std::vector<std::string> all;
    FrameReader::Result read(FrameReader& reader, QByteArray const& piece)
    {
        return reader.read(piece, [this](QString const& text) { all.push_back(text.toStdString()); });
    }
};

} // namespace

TEST(LocalFramesTest, AFrameIsTheBigEndianByteCountAndTheUtf16BigEndianText)
{
    // "A", "é" and a character beyond the basic plane (a surrogate pair).
    EXPECT_EQ(localsocket::encodeFrame(QString::fromUtf8("A\xC3\xA9\xF0\x9F\x98\x80")),
              bytes({0, 0, 0, 8, 0x00, 0x41, 0x00, 0xE9, 0xD8, 0x3D, 0xDE, 0x00}));
    EXPECT_EQ(localsocket::encodeFrame(QString()), bytes({0, 0, 0, 0}));
}

TEST(LocalFramesTest, TextsComeOutWhateverPiecesTheStreamArrivesIn)
{
    QByteArray const stream = localsocket::encodeFrame("first") + localsocket::encodeFrame(QString()) +
                              bytes({0xFF, 0xFF, 0xFF, 0xFF}) // a null text
                              + localsocket::encodeFrame(QString::fromUtf8("zw\xC3\xB6lf")) +
                              localsocket::encodeFrame("last");
    for (int pieceSize : {1, 2, 3, 5, 7, stream.size()}) {
        SCOPED_TRACE(pieceSize);
        FrameReader reader;
        Texts texts;
        for (int offset = 0; offset < stream.size(); offset += pieceSize)
            ASSERT_EQ(texts.read(reader, stream.mid(offset, pieceSize)), FrameReader::Result::Ok);
        EXPECT_EQ(texts.all, (std::vector<std::string>{"first", "zw\xC3\xB6lf", "last"}));
        EXPECT_EQ(reader.pending(), 0);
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
        Texts texts;
        // A good frame before the bad one is still handed out.
        EXPECT_EQ(texts.read(reader, localsocket::encodeFrame("before") + test.header), test.result);
        EXPECT_EQ(texts.all, std::vector<std::string>{"before"});
        EXPECT_EQ(reader.pending(), 0);
    }
    // Exactly at the cap is a frame like any other: it waits for its bytes.
    FrameReader reader;
    Texts texts;
    std::uint32_t const atCap = localsocket::kMaxFrameBytes;
    EXPECT_EQ(texts.read(reader, bytes({static_cast<unsigned char>(atCap >> 24), static_cast<unsigned char>(atCap >> 16),
                                         static_cast<unsigned char>(atCap >> 8), static_cast<unsigned char>(atCap)})),
              FrameReader::Result::Ok);
    EXPECT_EQ(reader.pending(), 4);
}

TEST(LocalFramesTest, ATextTooLongForAFrameIsNotEncoded)
{
    QString const tooLong(static_cast<int>(localsocket::kMaxFrameBytes / 2 + 1), QChar('x'));
    EXPECT_TRUE(localsocket::encodeFrame(tooLong).isEmpty());
}
