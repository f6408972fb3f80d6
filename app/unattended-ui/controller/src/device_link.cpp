#include "unattended-ui-controller/device_link.h"

#include <exception>

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

namespace corvale::unattended {

std::variant<std::string, DeviceLinkError> makeDeviceLink(std::string const& url, std::string const& token)
{
    const auto parsed = boost::urls::parse_uri(url);
    if (!parsed)
        return DeviceLinkError{DeviceLinkError::Step::Parse, parsed.error().message()};
    try {
        boost::urls::url link = *parsed;
        // set_path and set_query encode what the path and the query may not
        // hold as it is ("%" in the token included); with a host the path is
        // made absolute.
        link.set_path("api/v1/deviceLink");
        if (link.has_authority() && !link.is_path_absolute())
            link.set_path_absolute(true);
        link.set_query("deviceTouchToken=" + token);
        return std::string(link.buffer());
    } catch (std::exception const& error) {
        return DeviceLinkError{DeviceLinkError::Step::SetParameters, error.what()};
    }
}

} // namespace corvale::unattended
