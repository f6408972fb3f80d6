#pragma once
// Parameters whose values are secrets (key material, PINs, tokens,
// passwords, API keys) and must never reach a log in the clear, and those
// that hold the customer's consent.

#include <string>
#include <string_view>

namespace common {

// What a secret value is shown as.
inline constexpr std::string_view kMaskedParameterValue = "$$$";

// "Salt", "Encrypted", "PinCode", "CompanyToken", "DeviceToken",
// "MonitoringApiKey", "Password", "publickey", and any key naming a password,
// token, secret or API key; letter case does not matter.
bool isSecretParameter(std::string_view key);

// Parameters that hold the customer's own decisions: "FileBrowserPermission"
// (the technician may browse the customer's files) and
// "CustomerPausedScreenSharing"; letter case does not matter. Only the
// customer's answers set them, never a command from the other side.
bool isCustomerConsentParameter(std::string_view key);

// The value as a log may show it: masked for a secret key, else with the
// secret members of a JSON value masked (see below).
std::string loggableParameterValue(std::string_view key, std::string_view value);

// JSON text (complete or not) with the value of every secret member replaced
// by "$$$" (a nested object or array as a whole), for logging a parameter
// document as it was read.
std::string maskSecretParameters(std::string_view jsonText);

} // namespace common
