/*
 * Writes a map of secret values to a new, uniquely named JSON file in `folder`. The returned
 * SecretParamsFile deletes that file when it is destroyed, so its lifetime bounds the file's.
 * openSecretParamsFile reads such a path back from the parameters under kSecretParamsFileKey. It
 * opens the file read-only only when it is a regular file owned by the effective user and has no
 * group or other permission bits.
 */
#include "service-runtime/params/secret_params_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include "common/logging/ilogger.h"
#include "service-runtime/params/json_params.h"
#include "common/util/identifiers.h"

namespace common {

namespace {

constexpr std::size_t kRandomIdLength = 12;

} // namespace

std::unique_ptr<SecretParamsFile> SecretParamsFile::create(std::filesystem::path const& folder,
                                                           std::string const& prefix,
                                                           std::map<std::string, std::string> const& values)
{
    // An empty map creates no file and gives nullptr, the same result as a write failure.
    if (values.empty())
        return nullptr;
    // With prefix "svc", the name is "svc.", then 12 random characters, then ".secrets.json".
    const auto path = folder / (prefix + "." + util::generateNanoId(kRandomIdLength) + ".secrets.json");
    // The owner exists before the first write, so the early return below destroys it and its
    // destructor removes a partly written file.
    std::unique_ptr<SecretParamsFile> file(new SecretParamsFile(path));
    JsonFileParams target(path, IParams::AccessLevel::ReadWrite);
    for (auto const& [key, value] : values) {
        if (!target.setValue(key, value, false)) {
            FmtLogger("SecretParamsFile").error("Couldn't write the secret parameters to {}", path.string());
            return nullptr;
        }
    }
    return file;
}

SecretParamsFile::~SecretParamsFile()
{
    std::error_code ignored;
    // The error_code overload keeps the destructor from throwing; an already missing file is
    // simply ignored.
    std::filesystem::remove(path_, ignored);
}

std::unique_ptr<IParams> openSecretParamsFile(IParams const& params)
{
    const std::string path = params.getValue(kSecretParamsFileKey, {});
    if (path.empty())
        return nullptr;

    FmtLogger logger("SecretParamsFile");
    struct stat status {};
    // lstat rather than stat, so a symlink is judged itself and then fails the regular-file test.
    if (::lstat(path.c_str(), &status) != 0) {
        logger.error("Couldn't read the secret parameters {}: {}", path, fmt_system_error{});
        return nullptr;
    }
    // 077 masks every group and other permission bit: mode 0600 passes, while 0640 or 0604 is
    // refused.
    if (!S_ISREG(status.st_mode) || status.st_uid != ::geteuid() || (status.st_mode & 077) != 0) {
        logger.error("Refusing the secret parameters {}: not a private file of this user", path);
        return nullptr;
    }
    return std::make_unique<JsonFileParams>(path, IParams::AccessLevel::ReadOnly);
}

} // namespace common
