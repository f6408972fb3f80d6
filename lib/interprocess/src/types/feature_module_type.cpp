/*
 * Maps each FeatureModuleType value to its own name, returned as a string_view over a literal, so
 * the view stays valid for the program's whole run.
 */
#include "interprocess/types/feature_module_type.h"

#include "common/util/assertion.h"

namespace common::externalfeaturemodule {

std::string_view toString(FeatureModuleType type)
{
    switch (type) {
    case FeatureModuleType::AlertsModule:
        return "AlertsModule";
    case FeatureModuleType::PatchManagementModule:
        return "PatchManagementModule";
    case FeatureModuleType::AntivirusModule:
        return "AntivirusModule";
    case FeatureModuleType::DeviceDataModule:
        return "DeviceDataModule";
    case FeatureModuleType::RemoteExecutionModule:
        return "RemoteExecutionModule";
    case FeatureModuleType::IataModule:
        return "IataModule";
    case FeatureModuleType::BcdrModule:
        return "BcdrModule";
    case FeatureModuleType::EdrModule:
        return "EdrModule";
    }
    // A value outside the listed cases trips the debug assertion; with assertions off it reads as
    // "Unknown".
    BOOST_ASSERT_MSG(false, "Not recognised feature module type");
    return "Unknown";
}

} // namespace common::externalfeaturemodule
