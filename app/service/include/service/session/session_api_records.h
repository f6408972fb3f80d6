#pragma once
// The replies of the session REST calls, read with the persistence family
// (persistence/json_persistence.h).
//
// Reading rules shared by all three: the document must be a JSON object, else
// the reply is bad and nothing is read. A text member that is present must be
// a JSON string; an optional one a string or null (null leaves it absent). A
// member of another type makes the reply bad, but the other members are still
// read. A missing member keeps its default; unknown members are ignored.

#include <string>

#include <boost/optional/optional.hpp>

#include "persistence/persist.h"

namespace common::quenlocommands {

// Where the backend that carries a session is.
struct SessionBackendHostAddress {
    std::string host;

    template <class Archive>
    void Persist(Archive& archive)
    {
        archive& persistence::member("host", host);
    }
};

// The newest leave-behind version and where to download it.
struct NewVersion {
    std::string newVersion;
    std::string downloadUrl;

    template <class Archive>
    void Persist(Archive& archive)
    {
        archive& persistence::member("newVersion", newVersion) & persistence::member("downloadUrl", downloadUrl);
    }
};

} // namespace common::quenlocommands

namespace common::legacycommands {

// Where the applet for a session is downloaded.
struct DownloadApplet {
    std::string Type = "DownloadApplet";
    std::string DownloadUrl;
    boost::optional<std::string> GetBinariesUrl;
    boost::optional<std::string> GetParamsUrl;
    boost::optional<std::string> Version;
    // The server's forced flag as its text (a JSON string, never a boolean).
    boost::optional<std::string> Forced;

    template <class Archive>
    void Persist(Archive& archive)
    {
        archive& persistence::member("Type", Type) & persistence::member("DownloadUrl", DownloadUrl) &
            persistence::member("GetBinariesUrl", GetBinariesUrl) & persistence::member("GetParamsUrl", GetParamsUrl) &
            persistence::member("Version", Version) & persistence::member("Forced", Forced);
    }
};

} // namespace common::legacycommands
