#include "localsocket/local_frames.h"

#include "qtplatform/ilocal_socket.h"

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
    auto const count = static_cast<std::uint64_t>(text.size()) * 2;
    if (count > kMaxFrameBytes)
        return {};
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
    if (static_cast<std::uint64_t>(text.size()) * 2 > kMaxFrameBytes) {
        qCCritical(category) << "LocalSocket message too long for a frame, dropped:" << message.size() << "Byte(s)";
        return std::nullopt;
    }
    return text;
}

FrameReader::Result FrameReader::read(QByteArray const& bytes, std::function<void(QString const& text)> const& onText)
{
    buffer_.append(bytes);
    int offset = 0;
    Result result = Result::Ok;
    while (buffer_.size() - offset >= kHeaderBytes) {
        std::uint32_t const count = readCount(buffer_.constData() + offset);
        if (count == kNullText) {
            offset += kHeaderBytes;
            continue;
        }
        if (count > kMaxFrameBytes) {
            result = Result::Oversized;
            break;
        }
        if (count % 2 != 0) {
            result = Result::OddLength;
            break;
        }
        if (static_cast<std::uint32_t>(buffer_.size() - offset - kHeaderBytes) < count)
            break; // the rest of the frame is still on its way
        QString const text = decodeText(buffer_.constData() + offset + kHeaderBytes, count);
        offset += kHeaderBytes + static_cast<int>(count);
        if (!text.isEmpty())
            onText(text);
    }
    if (result == Result::Ok)
        buffer_.remove(0, offset);
    else
        buffer_.clear();
    return result;
}

} // namespace localsocket
