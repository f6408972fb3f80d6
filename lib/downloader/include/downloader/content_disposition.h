#pragma once
// The file name a "Content-Disposition" header value gives, read as browsers
// read it: the value's parameters are separated by ';', each "name=value"
// with blanks allowed around '=' and names compared ignoring case; a value is
// a token or a quoted string (with backslash escapes). "filename*" in the
// extended form charset'language'percent-encoded bytes (UTF-8 or ISO-8859-1)
// wins over "filename"; a "filename*" that cannot be decoded is passed over.
// The name is given as it stands, without any check of what it names.

#include <optional>
#include <string>
#include <string_view>

namespace downloader {

// The UTF-8 file name, or none when the value has no usable file-name
// parameter. A quoted "filename" value whose closing quote is missing is
// given with its opening quote.
std::optional<std::string> fileNameOf(std::string_view contentDisposition);

} // namespace downloader
