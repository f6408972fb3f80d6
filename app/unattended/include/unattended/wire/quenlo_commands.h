#pragma once
// The records of the agent's link and REST replies whose members are spelt in
// lower camel case, with the discriminator "type" where they have one. They
// follow the reading rules of unattended/wire/h7m_commands.h.

#include <cstdint>
#include <string>

#include "persistence/persist.h"

namespace common::quenlocommands {

// The agent asks the backend for a device token.
struct DeviceTokenRequest {
    std::string type = "TokenRequest";

    template <class Archive>
    void Persist(Archive& archive)
    {
        archive& persistence::member("type", type);
    }
};

// The update offered to the customer-attended application.
struct UpdateYourself {
    std::string type = "UpdateYourself";
    std::string downloadUrl;
    std::string newVersion;
    bool useLegacyWinUpdate = false;

    template <class Archive>
    void Persist(Archive& archive)
    {
        archive& persistence::member("type", type) & persistence::member("downloadUrl", downloadUrl) &
            persistence::member("newVersion", newVersion) &
            persistence::member("useLegacyWinUpdate", useLegacyWinUpdate);
    }
};

// A module's newest version and where to fetch it.
struct ModuleUpdateParams {
    std::string version;
    std::string url;

    template <class Archive>
    void Persist(Archive& archive)
    {
        archive& persistence::member("version", version) & persistence::member("url", url);
    }
};

struct RemoteExecutionUpdateParams : ModuleUpdateParams {};
struct ExternalFeatureModuleUpdateParams : ModuleUpdateParams {};

struct DeviceTouchTokenCreated {
    std::string deviceTouchToken;

    template <class Archive>
    void Persist(Archive& archive)
    {
        archive& persistence::member("deviceTouchToken", deviceTouchToken);
    }
};

// One entry of the zero-trust vault. The vault's reply keeps an entry even
// when one of its members does not read (that member keeps its default).
struct VaultEntriesParams {
    std::int32_t id = 0;
    std::string userId;
    std::string addedAt;
    std::int32_t verifiedById = 0;
    std::int32_t lastSeenId = 0;
    std::string requestorPublicKey;
    std::string requestorSignature;
    std::string verifierSignature;
    std::string blockchainSignature;
    std::uint8_t operation = 0;
    std::uint8_t keyType = 0;
    std::int32_t version = 0;

    template <class Archive>
    void Persist(Archive& archive)
    {
        archive& persistence::member("id", id) & persistence::member("userId", userId) &
            persistence::member("addedAt", addedAt) & persistence::member("verifiedById", verifiedById) &
            persistence::member("lastSeenId", lastSeenId) &
            persistence::member("requestorPublicKey", requestorPublicKey) &
            persistence::member("requestorSignature", requestorSignature) &
            persistence::member("verifierSignature", verifierSignature) &
            persistence::member("blockchainSignature", blockchainSignature) &
            persistence::member("operation", operation) & persistence::member("keyType", keyType) &
            persistence::member("version", version);
    }
};

} // namespace common::quenlocommands
