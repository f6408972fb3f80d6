#pragma once
// Reading the parts of a request the session endpoints look at.

#include <map>
#include <string>
#include <string_view>

namespace backend {

// The pairs of a query ("a=1&b=x%20y"), names and values percent-decoded
// ("+" stays as it is); a name without "=" has the empty value, the first
// occurrence of a name wins.
std::map<std::string, std::string> parseQuery(std::string_view query);

// The file name of a Content-Disposition value ("attachment;
// filename="a b.txt""), without its quotes; empty when there is none.
std::string attachmentFileName(std::string_view contentDisposition);

} // namespace backend
