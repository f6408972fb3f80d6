/*
 * Two delegate recorders for media session controller tests, each guarded by a mutex since calls
 * may come from other threads. messages() and events() return copies.
 */
#pragma once
// What a media session controller tells the service and the data channel's
// user, kept in a readable form:
//   service: "MediaSessionCreating", "MediaAnswer <text>",
//            "FatalError <type> <component> <requiredAction> <message>"
//   data channel: "opened", "closed", "message <text>"

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "interprocess/messages/ipcmessages.h"
#include "rc/media/media_session_controller.h"

namespace rc::test {

class ServiceRecorder final : public MediaSessionControllerDelegate {
public:
    void sendMessageToServiceProcess(std::string const& text) override
    {
        std::lock_guard lock(mutex_);
        // Stored already described, so a test compares plain strings.
        messages_.push_back(describe(text));
    }

    std::vector<std::string> messages() const
    {
        std::lock_guard lock(mutex_);
        return messages_;
    }

    static std::string describe(std::string const& text)
    {
        namespace ipc = interprocess::ipcmessages;
        auto const envelope = ipc::IpcMessage::FromString(text);
        // Checks the message kinds in this order and names the first one the envelope holds.
        if (envelope.get<ipc::MediaSessionCreating>())
            return "MediaSessionCreating";
        if (envelope.get<ipc::MediaSessionCreated>())
            return "MediaSessionCreated";
        if (auto const* answer = envelope.get<ipc::MediaAnswer>())
            return "MediaAnswer " + answer->message;
        if (auto const* error = envelope.get<ipc::FatalError>()) {
            // The enum fields are written as numbers: type 2, component 1, action 0 and message
            // "x" read "FatalError 2 1 0 x".
            return "FatalError " + std::to_string(static_cast<int>(error->type)) + " " +
                   std::to_string(static_cast<int>(error->component)) + " " +
                   std::to_string(static_cast<int>(error->requiredAction)) + " " + error->message;
        }
        // Any other kind keeps its raw text after the prefix, so a test sees what came.
        return "unexpected: " + text;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> messages_;
};

class DataChannelRecorder final : public IDataChannelHandler {
public:
    void onDataChannelOpened() override { add("opened"); }
    void onDataChannelClosed() override { add("closed"); }
    void onDataChannelMessage(const char* message) override
    {
        add(std::string("message ") + message);
        // onMessage runs after add has released the lock, so it may call events() or threads()
        // without deadlock.
        if (onMessage)
            onMessage(message);
    }

    std::vector<std::string> events() const
    {
        std::lock_guard lock(mutex_);
        return events_;
    }
    // The threads the handler was called on.
    std::vector<std::thread::id> threads() const
    {
        std::lock_guard lock(mutex_);
        return threads_;
    }

    // Also called for each message, after it was recorded.
    std::function<void(const char*)> onMessage;

private:
    void add(std::string event)
    {
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(event));
        // threads_ grows together with events_, so index i of each describes the same call.
        threads_.push_back(std::this_thread::get_id());
    }

    mutable std::mutex mutex_;
    std::vector<std::string> events_;
    std::vector<std::thread::id> threads_;
};

} // namespace rc::test
