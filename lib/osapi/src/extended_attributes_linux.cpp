/*
 * Reads and writes extended attributes of a path through getxattr and setxattr, with one shared
 * instance. Every name gets the "user." prefix from systemAttributeName, and failures come back as
 * errno in the system category.
 */
#include "osapi/extended_attributes.h"

#include <cerrno>
#include <sys/xattr.h>

namespace osapi {

namespace {

boost::system::error_code lastError()
{
    return {errno, boost::system::system_category()};
}

class LinuxExtendedAttributes final : public IExtendedAttributes {
public:
    boost::system::result<std::string> read(std::filesystem::path const& path, std::string const& name) const override
    {
        const auto fullName = systemAttributeName(name);
        // The value may grow between asking for its size and reading it.
        for (int attempt = 0; attempt < 3; ++attempt) {
            // A null buffer asks for the current size. If the value grows before the second call,
            // that call fails with ERANGE and the size is asked again, up to three times before
            // ERANGE is returned.
            const ssize_t size = ::getxattr(path.c_str(), fullName.c_str(), nullptr, 0);
            if (size < 0)
                return lastError();
            std::string value(static_cast<std::size_t>(size), '\0');
            const ssize_t got = ::getxattr(path.c_str(), fullName.c_str(), value.data(), value.size());
            if (got >= 0) {
                // The value may also have shrunk, so the string is trimmed to what was copied.
                value.resize(static_cast<std::size_t>(got));
                return value;
            }
            if (errno != ERANGE)
                return lastError();
        }
        return boost::system::error_code(ERANGE, boost::system::system_category());
    }

    boost::system::result<void> write(std::filesystem::path const& path, std::string const& name,
                                      std::string const& value) const override
    {
        if (::setxattr(path.c_str(), systemAttributeName(name).c_str(), value.data(), value.size(), 0) != 0)
            return lastError();
        return {};
    }
};

} // namespace

IExtendedAttributes const& systemExtendedAttributes()
{
    // Built on the first call; the language makes that initialisation happen once even with
    // concurrent callers.
    static const LinuxExtendedAttributes attributes;
    return attributes;
}

std::string systemAttributeName(std::string const& name)
{
    // For example "tag" becomes "user.tag".
    return "user." + name;
}

} // namespace osapi
