/*
 * Keeps the screen saver from starting for as long as the returned object lives. beginUserActivity
 * opens a connection of its own and refuses a server without the screen-saver extension, or one
 * reporting version 1.0. It then hands the connection to ScreenSaverSuspension: the constructor
 * asks the server to suspend the screen saver, and the destructor lifts the suspension again.
 */
#include "osapi/user_activity.h"

#include <X11/extensions/scrnsaver.h>

#include "x11/connection.h"

namespace osapi {

namespace {

class ScreenSaverSuspension final : public IUserActivity {
public:
    explicit ScreenSaverSuspension(std::unique_ptr<x11::Connection> connection) : connection_(std::move(connection))
    {
        ::XScreenSaverSuspend(connection_->display(), True);
        connection_->sync();
    }
    ~ScreenSaverSuspension() override
    {
        // A broken connection can take no more requests, so lifting the suspension is skipped
        // rather than sent into a dead connection.
        if (!connection_->broken()) {
            ::XScreenSaverSuspend(connection_->display(), False);
            connection_->sync();
        }
    }

private:
    std::unique_ptr<x11::Connection> connection_;
};

} // namespace

std::unique_ptr<IUserActivity> beginUserActivity(std::string const& /*reason*/,
                                                 std::optional<std::string> const& display)
{
    auto connection = x11::Connection::open(display);
    if (!connection)
        return nullptr;
    int event = 0;
    int error = 0;
    int major = 0;
    int minor = 0;
    if (!::XScreenSaverQueryExtension(connection->display(), &event, &error)
        || !::XScreenSaverQueryVersion(connection->display(), &major, &minor) || (major == 1 && minor < 1))
        return nullptr;
    return std::make_unique<ScreenSaverSuspension>(std::move(connection));
}

} // namespace osapi
