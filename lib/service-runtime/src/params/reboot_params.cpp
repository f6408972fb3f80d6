/*
 * Typed access to the reboot settings, stored as text in the params_ object under fixed keys. The
 * reboot mode is stored by name and mapped to its enum by position in kModeNames, so the array
 * order must match the enum order. The safe-mode timeout is stored as whole minutes and defaults
 * to five when absent.
 */
#include "service-runtime/params/reboot_params.h"

#include <array>
#include <string_view>

#include "service-runtime/params/iparams.h"
#include "common/util/assertion.h"

namespace common {

namespace {

constexpr std::array<std::string_view, 3> kModeNames = {"Normal", "Force", "Safe"};
constexpr std::chrono::minutes kDefaultSafeModeTimeout{5};

} // namespace

std::string reboot::toString(RebootMode mode)
{
    const auto index = static_cast<std::size_t>(mode);
    // An enum value past the names, such as a cast from 3, gives "Unknown" instead of reading out
    // of range.
    return index < kModeNames.size() ? std::string(kModeNames[index]) : "Unknown";
}

bool RebootParams::isRebooted() const
{
    // An absent key reads as false; setRebooted stores "1" or "0".
    return params_.tryGetValueAs<bool>("Rebooted").value_or(false);
}

bool RebootParams::setRebooted(const bool& rebooted)
{
    return params_.setValueAs("Rebooted", rebooted);
}

reboot::RebootMode RebootParams::getRebootMode() const
{
    // An absent key reads as "Normal"; an unknown name asserts in debug builds and falls back to
    // Normal.
    const auto name = params_.getValue("RebootMode", "Normal");
    for (std::size_t index = 0; index < kModeNames.size(); ++index)
        if (kModeNames[index] == name)
            return static_cast<reboot::RebootMode>(index);
    BOOST_ASSERT_MSG(false, "Unknown reboot mode");
    return reboot::RebootMode::Normal;
}

bool RebootParams::setRebootMode(std::optional<reboot::RebootMode> mode)
{
    if (!mode)
        return params_.removeValue("RebootMode");
    BOOST_ASSERT_MSG(static_cast<std::size_t>(*mode) < kModeNames.size(), "Unknown reboot mode");
    return params_.setValue("RebootMode", reboot::toString(*mode), false);
}

std::chrono::minutes RebootParams::getSafeModeTimeout() const
{
    const auto minutes = params_.tryGetValueAs<int>("SafeModeTimeout");
    // Present but unreadable text gives 0 minutes, not the default, since valueAs yields 0 on
    // failure.
    return minutes ? std::chrono::minutes(*minutes) : kDefaultSafeModeTimeout;
}

bool RebootParams::setSafeModeTimeout(std::chrono::minutes timeout)
{
    // Written as long but read as int, so a count beyond int range reads back as the int limit.
    return params_.setValueAs("SafeModeTimeout", static_cast<long>(timeout.count()));
}

std::string RebootParams::getInstallationId() const
{
    return params_.getValue("InstallationId", {});
}

std::string RebootParams::getChatUrl() const
{
    return params_.getValue("ChatUrl", {});
}

std::string RebootParams::getPINCode() const
{
    return params_.getValue("PinCode", {});
}

} // namespace common
