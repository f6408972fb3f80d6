#pragma once

#include <string>

namespace common::util {

// A readable text for a status code of the credential store or the
// authorisation service: empty for 0 (success); otherwise
// "The operation could not be completed (status <code>)", followed by " - "
// and the status's own message when the code is a known one.
std::string toString(const int& status);

} // namespace common::util
