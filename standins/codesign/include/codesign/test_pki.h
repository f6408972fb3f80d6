#pragma once
// Throwaway signing set-ups for tests: a trusted authority written as a trust
// store, a code-signing identity issued by it, and an authority nobody trusts.
// Point HELMORA_CODE_SIGNING_TRUST_STORE at `trustStore` to use it.

#include <filesystem>
#include <optional>
#include <string>

#include "codesign/identity.h"

namespace codesign {

struct TestPki {
    Identity authority;                // trusted
    Identity signer;                   // issued by `authority` for the organisation given
    Identity untrustedAuthority;       // in no trust store
    std::filesystem::path trustStore;  // PEM file holding `authority`

    // Everything made afresh, the trust store written into `folder`.
    static std::optional<TestPki> create(std::filesystem::path const& folder, std::string const& organisation);
};

} // namespace codesign
