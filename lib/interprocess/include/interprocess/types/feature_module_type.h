#pragma once
// The external feature modules the agent can be told about.

#include <cstdint>
#include <string_view>

namespace common::externalfeaturemodule {

// 3 is not a module.
enum class FeatureModuleType : std::int32_t {
    AlertsModule = 0,
    PatchManagementModule = 1,
    AntivirusModule = 2,
    DeviceDataModule = 4,
    RemoteExecutionModule = 5,
    IataModule = 6,
    BcdrModule = 7,
    EdrModule = 8,
};

// The module's name ("AlertsModule" ...); any other value fails the assertion
// "Not recognised feature module type" and gives "Unknown".
std::string_view toString(FeatureModuleType type);

} // namespace common::externalfeaturemodule
