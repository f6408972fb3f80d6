#pragma once
// The agent's company id when its parameters lack one.
//
// The installer puts every company's agent in a folder named by the
// company's id, ".../BrivantRemoteSupportUnattended/<company id>/
// BrivantRemoteSupportUnattended.app", so the folder that holds the bundle
// (the application main path) names it. The agent's start-up recovers it
// before anything uses it: the launchd label and the process lock's name are
// made from it.

#include <filesystem>
#include <optional>
#include <string>

namespace common {

class ILogger;
class IParams;

namespace application {

// The last component of `mainPath` when it is one or more ASCII digits.
std::optional<std::string> companyIdFromFolderName(std::filesystem::path const& mainPath);

// When "CompanyId" has no value: logs the warning "CompanyId is missing,
// trying to get it from parent folder name" and writes the folder's id to
// "CompanyId" ("CompanyId recovered from folder name: <name>"), or logs the
// error "Cannot retrieve companyId from parent folder name because it is not
// a valid CompanyId format: <name>" and writes nothing. A "CompanyId" with a
// value is left as it is.
void recoverCompanyIdFromFolderName(IParams& parameters, std::filesystem::path const& mainPath, ILogger& logger);

} // namespace application
} // namespace common
