#include "common/util/application_paths.h"

#include <gtest/gtest.h>

#include "fixtures/temp_dir.h"

using namespace common::util;

TEST(ApplicationPaths, BundleAndBareExecutable)
{
    const std::filesystem::path bundled = "/opt/x/Helmora.app/Contents/MacOS/HelmoraRemoteSupport";
    EXPECT_EQ(applicationMainPathFor(bundled), "/opt/x");
    EXPECT_EQ(resourcePathFor(bundled), "/opt/x/Helmora.app/Contents/Resources");

    const std::filesystem::path bare = "/opt/x/bin/HelmoraRemoteSupport";
    EXPECT_EQ(applicationMainPathFor(bare), "/opt/x/bin");
    EXPECT_EQ(resourcePathFor(bare), "/opt/x/bin");

    // Not a bundle: "Contents/MacOS" without ".app" above it.
    const std::filesystem::path lookalike = "/opt/x/Helmora/Contents/MacOS/exe";
    EXPECT_EQ(resourcePathFor(lookalike), "/opt/x/Helmora/Contents/MacOS");

    EXPECT_EQ(getResourcePath(), resourcePathFor(getExecutablePathAndFilename()));
}

TEST(ApplicationPaths, ExecutableFolder)
{
    EXPECT_EQ(getExecutablePath(), getExecutablePathAndFilename().parent_path());
    EXPECT_FALSE(getExecutablePath().empty());
}

TEST(ApplicationPaths, WorkingPathSwitchesOnlyToAnExistingFolder)
{
    fixtures::TempDir temp;
    const auto before = getWorkingPath();
    ASSERT_FALSE(before.empty());

    setWorkingPath(temp / "missing");
    EXPECT_EQ(getWorkingPath(), before);
    fixtures::writeFile(temp / "file", "x");
    setWorkingPath(temp / "file");
    EXPECT_EQ(getWorkingPath(), before);

    setWorkingPath(temp.path());
    EXPECT_EQ(std::filesystem::path(getWorkingPath()), std::filesystem::canonical(temp.path()));
    setWorkingPath(before);
    EXPECT_EQ(getWorkingPath(), before);
}
