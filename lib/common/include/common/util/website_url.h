#pragma once

#include <string>

namespace common::util {

// The website address as an absolute HTTPS address, or the empty text when it
// is not acceptable.
//  1. Empty input: logs "Website url is empty", gives "".
//  2. "https://" is put in front when the text holds no "https://" anywhere
//     (so "http://x" becomes "https://http://x" and is then rejected).
//  3. The first "devices-iot" becomes "devices".
//  4. The result must be, whole: an optional "http://" or "https://", a host
//     part of [0-9a-z.-] characters, a dot, two to six of [a-z.], then any
//     run of letters, digits, "_", "/", " ", "." and "-". Otherwise logs
//     "Invalid url: <text>" and gives "".
// Messages go through the logger "generalizeWebsiteUrl". The check takes time
// linear in the length of the text.
std::string generalizeWebsiteUrl(std::string url);

} // namespace common::util
