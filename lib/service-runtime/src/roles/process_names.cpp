/*
 * Maps Attended, Unattended, LoggerProcess and NetworkChecker to fixed wide-string process names.
 * Any other type trips the assertion and, when assertions are off, yields an empty name.
 */
#include "service-runtime/roles/process_names.h"

#include "common/util/assertion.h"

namespace common::util {

std::wstring getProcessName(const common::ApplicationType& type)
{
    switch (type) {
    case ApplicationType::Attended:
        return L"HelmoraRemoteSupport";
    case ApplicationType::Unattended:
        return L"BrivantRemoteSupportUnattended";
    case ApplicationType::LoggerProcess:
        return L"HelmoraRemoteSupportLoggerProcess";
    case ApplicationType::NetworkChecker:
        return L"HelmoraNetworkChecker";
    default:
        BOOST_ASSERT_MSG(false, "Unhandled application type!");
        return {};
    }
}

} // namespace common::util
