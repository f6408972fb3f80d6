/*
 * Checks two lookups. The first is the executable name each child role runs under, where a role
 * without one gives an empty name and logs one assert. The second is the text for a numeric
 * status: empty for zero, otherwise naming the code, with a message added only for codes it knows.
 */
#include "service-runtime/roles/process_names.h"
#include "common/util/status_text.h"

#include <gtest/gtest.h>

#include "logcapture/log_capture.h"

using common::ApplicationType;

TEST(ProcessNames, ChildRolesHaveTheirExecutableNames)
{
    const std::pair<ApplicationType, const wchar_t*> cases[] = {
        {ApplicationType::Attended, L"HelmoraRemoteSupport"},
        {ApplicationType::Unattended, L"BrivantRemoteSupportUnattended"},
        {ApplicationType::LoggerProcess, L"HelmoraRemoteSupportLoggerProcess"},
        {ApplicationType::NetworkChecker, L"HelmoraNetworkChecker"},
    };
    for (auto const& [type, name] : cases)
        EXPECT_EQ(common::util::getProcessName(type), name) << static_cast<int>(type);

    // The capture must exist before the calls so that it collects the three assert lines counted
    // below, one each for RemoteControl, None and the out-of-range 99.
    fixtures::LogCapture log;
    for (auto type : {ApplicationType::RemoteControl, ApplicationType::None, static_cast<ApplicationType>(99)})
        EXPECT_EQ(common::util::getProcessName(type), L"") << static_cast<int>(type);
    EXPECT_EQ(log.count("assert", "error", "Unhandled application type!"), 3u);
    EXPECT_TRUE(log.has("assert", "error", "getProcessName"));
}

TEST(StatusText, DescriptionAndKnownMessage)
{
    // Zero reads as no error and gives empty text; 12345 shows the form for an unknown code, the
    // prefix with the number and no message after it.
    EXPECT_EQ(common::util::toString(0), "");
    EXPECT_EQ(common::util::toString(-25300),
              "The operation could not be completed (status -25300) - The item could not be found in the credential "
              "store.");
    EXPECT_EQ(common::util::toString(-60006),
              "The operation could not be completed (status -60006) - The user cancelled the authorisation.");
    EXPECT_EQ(common::util::toString(12345), "The operation could not be completed (status 12345)");
}
