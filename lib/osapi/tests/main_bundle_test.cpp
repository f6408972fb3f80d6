/*
 * An executable at X.app/Contents/MacOS/name belongs to the bundle X.app. Any other layout, one
 * without the .app suffix, with another folder than MacOS or without Contents, makes the
 * executable's own folder the bundle. The running test is such a bare executable, so mainBundle's
 * bundle is its folder.
 */
#include "osapi/main_bundle.h"

#include <gtest/gtest.h>

#include "osapi/process_paths.h"

TEST(MainBundle, BundleLayoutOrTheExecutablesFolder)
{
    const std::pair<const char*, const char*> cases[] = {
        {"/Applications/Helmora.app/Contents/MacOS/HelmoraRemoteSupport", "/Applications/Helmora.app"},
        {"/opt/bin/HelmoraRemoteSupport", "/opt/bin"},
        {"/opt/Helmora/Contents/MacOS/exe", "/opt/Helmora/Contents/MacOS"}, // no ".app"
        {"/opt/Helmora.app/Contents/Linux/exe", "/opt/Helmora.app/Contents/Linux"},
        {"/opt/Helmora.app/MacOS/exe", "/opt/Helmora.app/MacOS"},
        {"/exe", "/"},
    };
    for (auto const& [executable, bundle] : cases) {
        EXPECT_EQ(osapi::bundlePathOf(executable), bundle) << executable;
        const auto of = osapi::bundleOfExecutable(executable);
        EXPECT_EQ(of->executablePath(), executable);
        EXPECT_EQ(of->bundlePath(), bundle) << executable;
    }

    // The running test program is a bare executable.
    EXPECT_EQ(osapi::mainBundle().executablePath(), osapi::executablePath());
    EXPECT_EQ(osapi::mainBundle().bundlePath(), osapi::executablePath().parent_path());
}
