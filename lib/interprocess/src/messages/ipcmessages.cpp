#include "interprocess/messages/ipcmessages.h"

#include <fmt/format.h>

#include "common/logging/ilogger.h"
#include "interprocess/messages/abstract_ipc_message_impl.h"

template class interprocess::AbstractIpcMessage<interprocess::ipcmessages::IpcMessageVariant>;

namespace interprocess::ipcmessages {
namespace {

// A failed assertion as the program's assertion handler reports it: logged,
// not fatal.
void reportFailedAssertion(const char* expression, const char* message, const char* function, const char* file,
                           int line)
{
    common::ILogger::create("assert")->log(
        common::LogLevel::error,
        fmt::format("{}:{} Assertion failed:({}) with message: \"{}\" in function {}", file, line, expression,
                    message, function));
}

} // namespace

ProxyInfo::ProxyInfo(std::string address, std::uint16_t port, std::string user, std::string password)
    : address(std::move(address)), port(port), user(std::move(user)), password(std::move(password))
{
}

bool ProxyInfo::operator==(ProxyInfo const& other) const
{
    return address == other.address && port == other.port && user == other.user && password == other.password;
}

StoreAutologonCredentials::StoreAutologonCredentials(std::wstring const& username, std::wstring const& password)
    : username(Sensitive<std::wstring>(username)), password(Sensitive<std::wstring>(password))
{
}

common::MonitorList DisplayChanged::GetMonitorList() const
{
    if (monitorIDs.size() != monitorRects.size()) {
        reportFailedAssertion("monitorIDs.size() == monitorRects.size()",
                              "expected the same number of monitorRects as monitorIDs", __PRETTY_FUNCTION__,
                              __FILE__, __LINE__);
        return {};
    }
    common::MonitorList monitors;
    monitors.reserve(monitorIDs.size());
    for (std::size_t i = 0; i < monitorIDs.size(); ++i)
        monitors.push_back({monitorIDs[i], monitorRects[i]});
    return monitors;
}

void DisplayChanged::AddMonitorList(std::vector<common::MonitorData> const& monitors)
{
    for (auto const& monitor : monitors) {
        monitorIDs.push_back(monitor.monitorId);
        monitorRects.push_back(monitor.rect);
    }
}

} // namespace interprocess::ipcmessages
