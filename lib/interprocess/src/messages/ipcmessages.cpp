/*
 * Instantiates the generic IPC message template for the catalogue variant and defines the message
 * types that need code. DisplayChanged keeps monitors as two parallel vectors of IDs and
 * rectangles, which AddMonitorList appends to and GetMonitorList pairs back up.
 */
#include "interprocess/messages/ipcmessages.h"

#include <boost/assert.hpp>

#include "interprocess/messages/abstract_ipc_message_impl.h"

template class interprocess::AbstractIpcMessage<interprocess::ipcmessages::IpcMessageVariant>;

namespace interprocess::ipcmessages {

ProxyInfo::ProxyInfo(std::string address, std::uint16_t port, std::string user, std::string password)
    : address(std::move(address)), port(port), user(std::move(user)), password(std::move(password))
{
}

StoreAutologonCredentials::StoreAutologonCredentials(std::wstring const& username, std::wstring const& password)
    : username(Sensitive<std::wstring>(username)), password(Sensitive<std::wstring>(password))
{
}

common::MonitorList DisplayChanged::GetMonitorList() const
{
    // With asserts off, mismatched lengths give an empty list instead of reading past the shorter
    // vector.
    BOOST_ASSERT_MSG(monitorIDs.size() == monitorRects.size(), "expected the same number of monitorRects as monitorIDs");
    if (monitorIDs.size() != monitorRects.size())
        return {};
    common::MonitorList monitors;
    monitors.reserve(monitorIDs.size());
    // Pairs by position: the ID at index i goes with the rectangle at index i.
    for (std::size_t i = 0; i < monitorIDs.size(); ++i)
        monitors.push_back({monitorIDs[i], monitorRects[i]});
    return monitors;
}

void DisplayChanged::AddMonitorList(std::vector<common::MonitorData> const& monitors)
{
    // Appends, so existing entries stay and a second call adds to them.
    for (auto const& monitor : monitors) {
        monitorIDs.push_back(monitor.monitorId);
        monitorRects.push_back(monitor.rect);
    }
}

} // namespace interprocess::ipcmessages
