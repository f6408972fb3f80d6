#pragma once
// The records the agent and the backend exchange over the agent's link, and
// the authorisation header that opens it.
//
// One message is one compact JSON object, members in the order each Persist
// lists them, written and read by the persistence family
// (persistence/json_persistence.h). The backend's commands and most of the
// agent's messages start with the discriminator "Type"; the dispatcher reads
// a text first as MessageType and then again as the record its "Type" names
// (compared exactly, case included). DeviceLockedMsg, LastLoggedInUserMsg
// and InSessionMsg carry no discriminator.
//
// Reading: the root must be an object; an absent member keeps its default; a
// member present with another JSON type fails the whole record, except that
// null leaves an optional member as it was; unknown members are ignored. An
// empty optional is written as null.

#include <cstdint>
#include <string>

#include <boost/optional/optional.hpp>

#include "persistence/persist.h"
#include "service/session/session_api_records.h"

namespace corvale::unattended::h7mcommands {

// What every command is read as first: only its "Type".
struct MessageType {
    std::string Type;

    template <class Archive>
    void Persist(Archive& archive)
    {
        archive& persistence::member("Type", Type);
    }
};

// ---- from the backend ----

// The backend's keep-alive; the agent answers with the same record.
struct HeartBeatMsg {
    std::string Type = "Heartbeat";

    template <class Archive>
    void Persist(Archive& archive)
    {
        archive& persistence::member("Type", Type);
    }
};

struct DeviceTokenAccepted {
    std::string Type = "DeviceTokenAccepted";

    template <class Archive>
    void Persist(Archive& archive)
    {
        archive& persistence::member("Type", Type);
    }
};

// The company token was accepted; from now on the agent authenticates with
// the device token it carries.
struct CompanyTokenAccepted {
    std::string Type = "CompanyTokenAccepted";
    std::string DeviceToken;

    template <class Archive>
    void Persist(Archive& archive)
    {
        archive& persistence::member("Type", Type) & persistence::member("DeviceToken", DeviceToken);
    }
};

// Where the session program and a session's parameters are fetched; also the
// reply of the applet-download-parameter request made for a join by PIN. The
// attended service reads the same record.
using DownloadApplet = common::legacycommands::DownloadApplet;

// Whether "Forced" asks for the download to be forced: its text read as a
// number the way atoi reads it (leading blanks, a sign, digits; anything
// else stops the reading), non-zero meaning forced. No number is formed, so
// no text of digits can overflow. Absent: not forced.
bool isForced(DownloadApplet const& command);

// The backend offers the agent a new version; also the reply of the
// unattended-update-parameter request.
struct UpdateYourself {
    std::string Type = "UpdateYourself";
    std::string DownloadUrl;
    std::string NewVersion;
    bool forced = false;
    boost::optional<bool> UseLegacyWinUpdate = false;

    template <class Archive>
    void Persist(Archive& archive)
    {
        archive& persistence::member("Type", Type) & persistence::member("DownloadUrl", DownloadUrl) &
            persistence::member("NewVersion", NewVersion) & persistence::member("forced", forced) &
            persistence::member("UseLegacyWinUpdate", UseLegacyWinUpdate);
    }
};

struct UninstallYourself {
    std::string Type = "UninstallYourself";

    template <class Archive>
    void Persist(Archive& archive)
    {
        archive& persistence::member("Type", Type);
    }
};

struct SetDeviceName {
    std::string Type = "SetDeviceName";
    std::string DeviceName;

    template <class Archive>
    void Persist(Archive& archive)
    {
        archive& persistence::member("Type", Type) & persistence::member("DeviceName", DeviceName);
    }
};

struct UpdateDeviceToken {
    std::string Type = "UpdateDeviceToken";
    std::string Token;

    template <class Archive>
    void Persist(Archive& archive)
    {
        archive& persistence::member("Type", Type) & persistence::member("Token", Token);
    }
};

// Open the link again at another address.
struct Reconnect {
    std::string Type = "Reconnect";
    std::string Url;

    template <class Archive>
    void Persist(Archive& archive)
    {
        archive& persistence::member("Type", Type) & persistence::member("Url", Url);
    }
};

// Move the installation to the sibling product, whose installer is at Url.
struct MigrateToQuenlo {
    std::string Type = "MigrateToQuenlo";
    std::string Url;
    boost::optional<std::string> Arguments;

    template <class Archive>
    void Persist(Archive& archive)
    {
        archive& persistence::member("Type", Type) & persistence::member("Url", Url) &
            persistence::member("Arguments", Arguments);
    }
};

// ---- from the agent ----

struct UninstallRequested {
    std::string Type = "UninstallRequested";

    template <class Archive>
    void Persist(Archive& archive)
    {
        archive& persistence::member("Type", Type);
    }
};

struct UnattendedError {
    std::string Type = "UnattendedError";
    std::string Message;

    template <class Archive>
    void Persist(Archive& archive)
    {
        archive& persistence::member("Type", Type) & persistence::member("Message", Message);
    }
};

// The migration's outcome: both members are always written, the one without
// a value as null.
struct MigrateToQuenloResult {
    std::string Type = "MigrateToQuenloResult";
    boost::optional<std::int32_t> ExitCode;
    boost::optional<std::string> ErrorMessage;

    template <class Archive>
    void Persist(Archive& archive)
    {
        archive& persistence::member("Type", Type) & persistence::member("ExitCode", ExitCode) &
            persistence::member("ErrorMessage", ErrorMessage);
    }
};

// The device's description.
struct DeviceUpdateMsg {
    std::string Type = "DeviceUpdate";
    std::string Platform;
    std::wstring OSName;
    std::wstring OSVersion;
    std::string HostName;
    std::string Version;
    std::string DeviceName;
    std::string IPAddress;
    std::string MacAddress;
    std::string TlsInfo;
    std::wstring SystemModel;
    std::wstring SystemManufacturer;
    std::wstring UserName;
    std::wstring Processor;
    std::wstring BiosVersion;
    std::wstring WindowsFolder;
    std::wstring SystemFolder;
    std::wstring UserLocale;
    std::string TimeZone;
    std::string TotalPhysicalMemory;
    std::string AvailablePhysicalMemory;
    std::string BiosSerialNumber;
    bool Locked = false;
    std::wstring LastLoggedInUser;

    template <class Archive>
    void Persist(Archive& archive)
    {
        archive& persistence::member("Type", Type) & persistence::member("Platform", Platform) &
            persistence::member("OSName", OSName) & persistence::member("OSVersion", OSVersion) &
            persistence::member("HostName", HostName) & persistence::member("Version", Version) &
            persistence::member("DeviceName", DeviceName) & persistence::member("IPAddress", IPAddress) &
            persistence::member("MacAddress", MacAddress) & persistence::member("TlsInfo", TlsInfo) &
            persistence::member("SystemModel", SystemModel) &
            persistence::member("SystemManufacturer", SystemManufacturer) &
            persistence::member("UserName", UserName) & persistence::member("Processor", Processor) &
            persistence::member("BiosVersion", BiosVersion) & persistence::member("WindowsFolder", WindowsFolder) &
            persistence::member("SystemFolder", SystemFolder) & persistence::member("UserLocale", UserLocale) &
            persistence::member("TimeZone", TimeZone) &
            persistence::member("TotalPhysicalMemory", TotalPhysicalMemory) &
            persistence::member("AvailablePhysicalMemory", AvailablePhysicalMemory) &
            persistence::member("BiosSerialNumber", BiosSerialNumber) & persistence::member("Locked", Locked) &
            persistence::member("LastLoggedInUser", LastLoggedInUser);
    }
};

struct DeviceLockedMsg {
    bool Locked = false;

    template <class Archive>
    void Persist(Archive& archive)
    {
        archive& persistence::member("Locked", Locked);
    }
};

struct LastLoggedInUserMsg {
    std::wstring LastLoggedInUser;

    template <class Archive>
    void Persist(Archive& archive)
    {
        archive& persistence::member("LastLoggedInUser", LastLoggedInUser);
    }
};

struct InSessionMsg {
    bool inSession = false;

    template <class Archive>
    void Persist(Archive& archive)
    {
        archive& persistence::member("inSession", inSession);
    }
};

} // namespace corvale::unattended::h7mcommands
