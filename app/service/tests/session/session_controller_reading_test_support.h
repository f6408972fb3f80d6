#pragma once
// The session controller reading what the backend sends: frames built as the
// backend builds them, handed over by the fake connection, and what the
// controller did with them, read back as texts.

#include <string>
#include <vector>

#include "backend-session/technician_messages.h"
#include "session_controller_test_support.h"

namespace corvale::service::testing_support {

namespace technician = backend::technician;

// A session event with its id and time.
inline backend::SessionEvent stamped(backend::SessionEvent event, std::string id, std::int64_t time)
{
    event.id = std::move(id);
    event.time = time;
    return event;
}

class SessionControllerReadingFixture : public SessionControllerFixture {
public:
    SessionControllerReadingFixture()
    {
        // No heartbeat comes between what a test sends and what it reads.
        store->setValue("HeartbeatPeriodInMs", "20000", false);
        store->setValue("HeartbeatTimeoutInMs", "120000", false);
    }

    // The backend sends `frame`; the controller's tasks run.
    void receive(backend::Frame const& frame)
    {
        connection->reportMessage(frame);
        settle();
    }
    void receive(backend::SessionEvent const& event) { receive(technician::sessionEvent(event)); }

    // The interprocess texts sent to the session window, in order.
    std::vector<std::string> windowTexts() const
    {
        std::vector<std::string> texts;
        for (auto const& [to, json] : ipc.sent)
            if (to == common::ApplicationType::AttendedUi)
                texts.push_back(json);
        return texts;
    }

    // A made, joined (Connected) controller with nothing recorded yet.
    void joined()
    {
        make();
        join();
        forget();
    }
    // The same, picked up by a technician.
    void pickedUp()
    {
        joined();
        pickUp();
        forget();
    }
    // Forgets what was sent, told and logged so far.
    void forget()
    {
        connection->sent.clear();
        ipc.sent.clear();
        client.heard.clear();
        log.clear();
    }

    std::size_t logged(std::string const& level, std::string const& text) const
    {
        return log.count("SessionController", level, text);
    }
};

} // namespace corvale::service::testing_support
