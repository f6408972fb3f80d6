#pragma once
// The settings a reboot on the technician's request leaves for the next start.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace common {

class IParams;

namespace reboot {

enum class RebootMode : std::uint32_t {
    Normal = 0,
    Force = 1,
    Safe = 2,
};

// "Normal", "Force", "Safe"; "Unknown" for any other value.
std::string toString(RebootMode mode);

} // namespace reboot

class IRebootParams {
public:
    virtual ~IRebootParams() = default;

    // "Rebooted"; false when absent.
    virtual bool isRebooted() const = 0;
    virtual bool setRebooted(const bool& rebooted) = 0;
    // "RebootMode" by name; Normal when absent, and after a failed assertion
    // for a name it does not know (names are case-sensitive).
    virtual reboot::RebootMode getRebootMode() const = 0;
    // Writes the mode's name, or removes "RebootMode" for no mode.
    virtual bool setRebootMode(std::optional<reboot::RebootMode> mode) = 0;
    // "SafeModeTimeout"; 5 minutes when absent.
    virtual std::chrono::minutes getSafeModeTimeout() const = 0;
    virtual bool setSafeModeTimeout(std::chrono::minutes timeout) = 0;
    // "InstallationId", "ChatUrl" and "PinCode"; empty when absent.
    virtual std::string getInstallationId() const = 0;
    virtual std::string getChatUrl() const = 0;
    virtual std::string getPINCode() const = 0;
};

// The reboot settings kept in the process's parameters.
class RebootParams final : public IRebootParams {
public:
    explicit RebootParams(IParams& params) : params_(params) {}

    bool isRebooted() const override;
    bool setRebooted(const bool& rebooted) override;
    reboot::RebootMode getRebootMode() const override;
    bool setRebootMode(std::optional<reboot::RebootMode> mode) override;
    std::chrono::minutes getSafeModeTimeout() const override;
    bool setSafeModeTimeout(std::chrono::minutes timeout) override;
    std::string getInstallationId() const override;
    std::string getChatUrl() const override;
    std::string getPINCode() const override;

private:
    IParams& params_;
};

} // namespace common
