#pragma once
// Extended attributes of files: named blobs stored beside a file's content.
//
// Attribute names are given without a namespace; on this system they live in
// the "user." namespace, so the name "com.example.settings" is the attribute
// "user.com.example.settings".

#include <filesystem>
#include <string>

#include <boost/system/result.hpp>

namespace osapi {

class IExtendedAttributes {
public:
    virtual ~IExtendedAttributes() = default;

    // The bytes of attribute `name` of the file at `path`, following symbolic
    // links. The error is the system's: ENODATA when the file has no such
    // attribute, ENOTSUP when its file system keeps none, ENOENT without the file.
    virtual boost::system::result<std::string> read(std::filesystem::path const& path,
                                                    std::string const& name) const = 0;

    // Sets attribute `name` of the file at `path` to the bytes of `value`
    // (no terminating zero), creating or replacing it, following symbolic
    // links. The error is the system's, as for read().
    virtual boost::system::result<void> write(std::filesystem::path const& path, std::string const& name,
                                              std::string const& value) const = 0;
};

// The system's extended attributes.
IExtendedAttributes const& systemExtendedAttributes();

// The system's full name of attribute `name` ("user." + name).
std::string systemAttributeName(std::string const& name);

} // namespace osapi
