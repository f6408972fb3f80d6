#include "qtplatform/local_frames.h"

#include <QLocalSocket>

namespace localsocket {

namespace {

constexpr std::uint32_t kNullText = 0xFFFFFFFF;
constexpr int kHeaderBytes = 4;

std::uint32_t readCount(char const* bytes)
{
    auto const byte = [bytes](int i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])); };
    return byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
}

QString decodeText(char const* bytes, std::uint32_t count)
{
    QString text(static_cast<int>(count / 2), Qt::Uninitialized);
    QChar* out = text.data();
    for (std::uint32_t i = 0; i < count; i += 2)
        *out++ = QChar(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) << 8 |
                                             static_cast<unsigned char>(bytes[i + 1])));
    return text;
}

} // namespace

QByteArray encodeFrame(QString const& text)
{
    if (!fitsFrame(text))
        return {};
    auto const count = frameBytes(text);
    QByteArray frame;
    frame.reserve(kHeaderBytes + static_cast<int>(count));
    for (int shift = 24; shift >= 0; shift -= 8)
        frame.append(static_cast<char>(count >> shift & 0xFF));
    for (QChar const unit : text) {
        frame.append(static_cast<char>(unit.unicode() >> 8));
        frame.append(static_cast<char>(unit.unicode() & 0xFF));
    }
    return frame;
}

std::optional<QString> textForFrame(std::string const& message, QLoggingCategory const& category)
{
    QString text = QString::fromStdString(message);
    if (!fitsFrame(text)) {
        qCCritical(category) << "LocalSocket message too long for a frame, dropped:" << message.size() << "Byte(s)";
        return std::nullopt;
    }
    return text;
}

void FrameReader::append(QByteArray const& bytes)
{
    // What was handed out goes before the buffer grows.
    if (offset_ > 0) {
        buffer_.remove(0, offset_);
        offset_ = 0;
    }
    buffer_.append(bytes);
}

std::optional<QString> FrameReader::next()
{
    if (error_ != Result::Ok || pending() < kHeaderBytes)
        return std::nullopt;
    std::uint32_t const count = readCount(buffer_.constData() + offset_);
    if (count == kNullText) {
        offset_ += kHeaderBytes;
        return QString();
    }
    if (count > kMaxFrameBytes || count % 2 != 0) {
        // Refused before its bytes arrive: nothing after it can be trusted.
        error_ = count > kMaxFrameBytes ? Result::Oversized : Result::OddLength;
        buffer_.clear();
        offset_ = 0;
        return std::nullopt;
    }
    if (static_cast<std::uint32_t>(pending() - kHeaderBytes) < count)
        return std::nullopt; // the rest of the frame is still on its way
    QString text = decodeText(buffer_.constData() + offset_ + kHeaderBytes, count);
    offset_ += kHeaderBytes + static_cast<int>(count);
    return text;
}

FrameReader::Result FrameReader::read(QByteArray const& bytes, std::function<void(QString const& text)> const& onText)
{
    error_ = Result::Ok;
    append(bytes);
    while (auto text = next()) {
        if (!text->isEmpty())
            onText(*text);
    }
    return error_;
}

void FrameReader::clear()
{
    buffer_.clear();
    offset_ = 0;
    error_ = Result::Ok;
}

bool readFrames(QLocalSocket& socket, FrameReader& reader, std::function<void(QString const& text)> const& onText,
                QLoggingCategory const& category, QString const& peer)
{
    auto const result = reader.read(socket.readAll(), onText);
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
