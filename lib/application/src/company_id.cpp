/*
 * Finds a company id for a start that has none by taking the last path component when it is all
 * ASCII digits. recoverCompanyIdFromFolderName checks the parameters first, logs the outcome and
 * writes the value only when one is found.
 */
#include "application/company_id.h"

#include <algorithm>

#include "common/logging/ilogger.h"
#include "service-runtime/params/iparams.h"

namespace common::application {

namespace {

// "/a/123456/" names the same folder as "/a/123456".
std::string folderName(std::filesystem::path const& path)
{
    return (path.has_filename() ? path : path.parent_path()).filename().string();
}

} // namespace

std::optional<std::string> companyIdFromFolderName(std::filesystem::path const& mainPath)
{
    std::string name = folderName(mainPath);
    // Only '0' to '9' count, so "12 34" and "abc123" give nullopt. Leading zeros are kept, so
    // "0042" stays "0042".
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    return name;
}

void recoverCompanyIdFromFolderName(IParams& parameters, std::filesystem::path const& mainPath, ILogger& logger)
{
    // An id that is already present always wins, because this return comes before any write.
    if (parameters.hasValue("CompanyId"))
        return;
    logger.warning("CompanyId is missing, trying to get it from parent folder name");
    if (const auto companyId = companyIdFromFolderName(mainPath)) {
        logger.info("CompanyId recovered from folder name: %s", companyId->c_str());
        parameters.setValue("CompanyId", *companyId, false);
    } else {
        logger.error("Cannot retrieve companyId from parent folder name because it is not a valid CompanyId format: %s",
                     folderName(mainPath).c_str());
    }
}

} // namespace common::application
