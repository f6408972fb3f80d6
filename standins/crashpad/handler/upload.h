#pragma once
// Uploading a report: one HTTP POST of multipart/form-data to the upload
// address, with every annotation as a form field (name = key, value = value)
// and the report as the file part "report" ("<id>.report",
// application/octet-stream). Any 2xx answer counts as accepted.
//
// https addresses are verified against the system's trusted certificates
// plus, when the environment variable HELMORA_CRASH_HANDLER_CA_FILE names
// one, the certificates of that PEM file (for a private deployment or a
// test's own CA); verification is never switched off. Redirects are not
// followed.

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace crashpad::handler {

inline constexpr const char* kExtraCaFileVariable = "HELMORA_CRASH_HANDLER_CA_FILE";

struct UploadAddress {
    bool tls = false;
    std::string host;   // without brackets for IPv6
    std::string port;
    std::string target; // origin form, "/..."
};

// http:// and https:// addresses with a host; no user information.
std::optional<UploadAddress> parseUploadAddress(std::string_view url);

struct Upload {
    std::string url;
    std::map<std::string, std::string> fields;
    std::string fileName;
    std::string content;
    std::filesystem::path extraCaFile; // empty: the system's trusted certificates only
    std::chrono::seconds timeout{60};  // for the whole exchange
};

// The request body for `upload` with the given boundary (which must not
// occur in the content). Fields whose names hold '"', CR or LF are left out.
std::string multipartBody(Upload const& upload, std::string_view boundary);

// True when the server accepted the report; otherwise `failure` says why.
bool uploadReport(Upload const& upload, std::string& failure);

} // namespace crashpad::handler
