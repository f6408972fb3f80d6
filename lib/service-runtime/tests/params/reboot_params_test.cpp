// Reboot settings over the process parameters.
#include <gtest/gtest.h>

#include "service-runtime/params/params.h"
#include "service-runtime/params/reboot_params.h"
#include "logcapture/log_capture.h"
#include "map_layer.h"

using namespace common;
using namespace std::chrono_literals;
using reboot::RebootMode;
using Level = IParams::AccessLevel;

namespace {

// Each test gets a stack with one empty ReadWrite layer at priority 2, and stored lets a test read
// the raw strings that RebootParams writes.
class RebootParamsTest : public ::testing::Test {
protected:
    RebootParamsTest()
    {
        auto layer = MapLayer::make(Level::ReadWrite);
        stored = layer.get();
        params.addLayer(std::move(layer), 2, false);
    }

    fixtures::LogCapture log;
    Params params;
    MapLayer* stored = nullptr;
    // Declared after params, so it is built after and destroyed before the stack it uses.
    RebootParams reboot{params};
};

} // namespace

// With nothing stored, the getters fall back to not rebooted, Normal mode, a five-minute timeout
// and empty strings, and a missing mode is not reported as unknown.
TEST_F(RebootParamsTest, DefaultsWhenNothingIsStored)
{
    EXPECT_FALSE(reboot.isRebooted());
    EXPECT_EQ(reboot.getRebootMode(), RebootMode::Normal);
    EXPECT_EQ(reboot.getSafeModeTimeout(), 5min);
    EXPECT_EQ(reboot.getInstallationId(), "");
    EXPECT_EQ(reboot.getChatUrl(), "");
    EXPECT_EQ(reboot.getPINCode(), "");
    EXPECT_FALSE(log.has("assert", "error", "Unknown reboot mode"));
}

TEST_F(RebootParamsTest, SettingsAreStoredUnderTheirKeys)
{
    EXPECT_TRUE(reboot.setRebooted(true));
    EXPECT_TRUE(reboot.setRebootMode(RebootMode::Safe));
    EXPECT_TRUE(reboot.setSafeModeTimeout(12min));
    // Rebooted is stored as "1" or "0", the mode by its name, and the timeout as whole minutes, so
    // 12min becomes "12".
    EXPECT_EQ(stored->values(), (std::map<std::string, std::string>{
                                    {"Rebooted", "1"}, {"RebootMode", "Safe"}, {"SafeModeTimeout", "12"}}));
    EXPECT_TRUE(reboot.isRebooted());
    EXPECT_EQ(reboot.getRebootMode(), RebootMode::Safe);
    EXPECT_EQ(reboot.getSafeModeTimeout(), 12min);

    EXPECT_TRUE(reboot.setRebooted(false));
    EXPECT_EQ(stored->values().at("Rebooted"), "0");
    // Clearing the mode removes the key instead of storing an empty value.
    EXPECT_TRUE(reboot.setRebootMode(std::nullopt));
    EXPECT_FALSE(stored->hasValue("RebootMode"));

    // These three getters only read, so their keys are set through params directly.
    params.setValue("InstallationId", "i-1", false);
    params.setValue("ChatUrl", "https://chat.example", false);
    params.setValue("PinCode", "123456", false);
    EXPECT_EQ(reboot.getInstallationId(), "i-1");
    EXPECT_EQ(reboot.getChatUrl(), "https://chat.example");
    EXPECT_EQ(reboot.getPINCode(), "123456");
}

TEST_F(RebootParamsTest, ModesByExactName)
{
    const std::pair<const char*, RebootMode> cases[] = {
        {"Normal", RebootMode::Normal}, {"Force", RebootMode::Force}, {"Safe", RebootMode::Safe},
        {"force", RebootMode::Normal},  {"2", RebootMode::Normal},
    };
    std::size_t unknown = 0;
    // Any text other than an exact mode name, such as "force" or "2", reads as Normal and logs one
    // assertion error; the counter grows only when the name differs from toString of the expected
    // mode.
    for (auto const& [name, mode] : cases) {
        params.setValue("RebootMode", name, false);
        EXPECT_EQ(reboot.getRebootMode(), mode) << name;
        if (std::string(name) != reboot::toString(mode))
            ++unknown;
        EXPECT_EQ(log.count("assert", "error", "Unknown reboot mode"), unknown) << name;
    }

    // A value outside the named modes is written as "Unknown" and is also logged as an error.
    EXPECT_TRUE(reboot.setRebootMode(static_cast<RebootMode>(3)));
    EXPECT_EQ(stored->values().at("RebootMode"), "Unknown");
    EXPECT_EQ(log.count("assert", "error", "Unknown reboot mode"), unknown + 1);
}
