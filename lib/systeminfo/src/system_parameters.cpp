/*
 * Turns service and MAC-address records into JSON for the persistence layer. nameOf maps each
 * service enum to the text written in the JSON, and a value outside its cases falls through to
 * "Unknown". MACAddress writes its bytes as one hex string. ServiceInfo writes an object of six
 * members through a JsonSerializationWriter, with its enums written by name.
 */
#include "systeminfo/system_parameters.h"

#include <string_view>

#include "common/util/conversion.h"
#include "persistence/json_persistence.h"

namespace platform {

namespace {

std::string_view nameOf(ServiceType type)
{
    // A value matching no case leaves the switch and reaches the "Unknown" return below. Each of
    // the three overloads works this way.
    switch (type) {
    case ServiceType::FileSystemDriver: return "FileSystemDriver";
    case ServiceType::KernelDriver: return "KernelDriver";
    case ServiceType::OwnProcess: return "OwnProcess";
    case ServiceType::SharedProcess: return "SharedProcess";
    }
    return "Unknown";
}

std::string_view nameOf(ServiceState state)
{
    switch (state) {
    case ServiceState::ContinuePending: return "ContinuePending";
    case ServiceState::Pausing: return "Pausing";
    case ServiceState::Paused: return "Paused";
    case ServiceState::Running: return "Running";
    case ServiceState::Starting: return "Starting";
    case ServiceState::Stopping: return "Stopping";
    case ServiceState::Stopped: return "Stopped";
    }
    return "Unknown";
}

std::string_view nameOf(ServiceStartType type)
{
    switch (type) {
    case ServiceStartType::AutoStart: return "AutoStart";
    case ServiceStartType::BootStart: return "BootStart";
    case ServiceStartType::DemandStart: return "DemandStart";
    case ServiceStartType::Disabled: return "Disabled";
    case ServiceStartType::SystemStart: return "SystemStart";
    }
    return "Unknown";
}

} // namespace

bool MACAddress::ToJSON(rapidjson::Value& value, rapidjson::MemoryPoolAllocator<rapidjson::CrtAllocator>& allocator) const
{
    // SetString with an allocator copies the text into the document's pool, so the local string
    // can go when this returns.
    const auto text = conversion::StringToHex(bytes.data(), bytes.size(), false);
    value.SetString(text.data(), static_cast<rapidjson::SizeType>(text.size()), allocator);
    return true;
}

bool ServiceInfo::ToJSON(rapidjson::Value& value, rapidjson::MemoryPoolAllocator<rapidjson::CrtAllocator>& allocator) const
{
    // The writer takes members by reference without changing them.
    auto& self = const_cast<ServiceInfo&>(*this);
    // The enums are written as their names. The names are held in locals because the writer takes
    // its members by reference.
    std::string type(nameOf(serviceType));
    std::string state(nameOf(currentState));
    std::string start(nameOf(startType));
    value.SetObject();
    persistence::JsonSerializationWriter archive(value, allocator);
    archive & persistence::member("displayName", self.displayName) & persistence::member("serviceName", self.serviceName)
        & persistence::member("serviceType", type) & persistence::member("serviceLocation", self.serviceLocation)
        & persistence::member("currentState", state) & persistence::member("startType", start);
    // Success is whatever the writer recorded across all six members.
    return archive.ok();
}

} // namespace platform
