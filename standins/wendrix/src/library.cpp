// The library object: creates sessions and holds the listeners they share.

#include <memory>

#include "library_context.h"
#include "session.h"

namespace wendrix {

void Log::setListener(qvxmedialib::ILoggerListener* listener)
{
    std::lock_guard lock(mutex_);
    listener_ = listener;
}

void Log::write(Level level, std::string const& text)
{
    // The listener is called with mutex_ still held, so setListener(nullptr) waits for a running
    // callback to end; once it returns, the old listener is not called again and may be destroyed.
    std::lock_guard lock(mutex_);
    if (!listener_)
        return;
    switch (level) {
    case Level::Error:
        listener_->OnError(text.c_str());
        break;
    case Level::Warn:
        listener_->OnWarn(text.c_str());
        break;
    case Level::Info:
        listener_->OnInfo(text.c_str());
        break;
    case Level::Debug:
        listener_->OnDebug(text.c_str());
        break;
    }
}

void LibraryContext::setListener(qvxmedialib::IWendrixListener* listener)
{
    std::lock_guard lock(mutex_);
    listener_ = listener;
}

void LibraryContext::reportLibError(qvxmedialib::ErrorCode code, std::string const& text)
{
    // The error is logged before mutex_ is taken, so it reaches the logger even when no library
    // listener is set.
    log.error("library error {}: {}", static_cast<int>(code), text);
    std::lock_guard lock(mutex_);
    // As in Log::write, the callback runs under mutex_ so that setListener(nullptr) cannot return
    // while it runs.
    if (listener_)
        listener_->OnLibError(code, text.c_str());
}

namespace {

class Library final : public qvxmedialib::IWendrix {
public:
    // The destructor is private, so Release is the only way to free the object.
    void Release() override { delete this; }

    qvxmedialib::IMediaSession* CreateSession(qvxmedialib::INetwork* network,
                                              qvxmedialib::SessionOptions const& options,
                                              qvxmedialib::AudioOptions const&,
                                              qvxmedialib::ProxyInfo const& proxy, const char* productName,
                                              qvxmedialib::IMediaSessionListener* listener) override
    {
        // Audio is the only option refused here; the caller gets null and the reason is logged.
        if (options.audioEnabled) {
            context_->log.error("session refused: audio is not carried");
            return nullptr;
        }
        // A proxy is only noted in the log; an empty host means none was given.
        if (!proxy.host.empty())
            context_->log.info("proxy {}:{} not used: the peer is always on loopback", proxy.host, proxy.port);
        // A null productName becomes an empty string.
        auto* session = new Session(context_, options, productName ? productName : "");
        // The listener is set even when null, and SetNetwork is skipped for a null network so the
        // caller can supply both later.
        session->SetSessionListener(listener);
        if (network)
            session->SetNetwork(network);
        return session;
    }

    void SetListener(qvxmedialib::IWendrixListener* listener) override { context_->setListener(listener); }
    void SetLoggerListener(qvxmedialib::ILoggerListener* listener) override { context_->log.setListener(listener); }
    void SetLogLevel(std::uint8_t level) override { context_->log.setLevel(level); }

private:
    ~Library() override = default;

    std::shared_ptr<LibraryContext> context_ = std::make_shared<LibraryContext>();
};

} // namespace

} // namespace wendrix

qvxmedialib::IWendrix* qvxmedialib::IWendrix::CreateWendrix(LibFeatures features)
{
    // Only exactly LibFeatures::Video is accepted; any other value, including one with further
    // bits set, yields null.
    if (features != LibFeatures::Video)
        return nullptr;
    return new wendrix::Library();
}
