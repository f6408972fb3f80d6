/*
 * Builds two self-signed authorities with the same name and organisation but different keys, and
 * writes only the first as a trust store. A code-signing identity is issued from the first. Any
 * failure gives nullopt.
 */
#include "codesign/test_pki.h"

namespace codesign {

std::optional<TestPki> TestPki::create(std::filesystem::path const& folder, std::string const& organisation)
{
    auto authority = makeAuthority({.commonName = "Test CA", .organisation = organisation, .authority = true});
    auto untrusted = makeAuthority({.commonName = "Test CA", .organisation = organisation, .authority = true});
    if (!authority || !untrusted)
        return std::nullopt;
    // The remaining spec fields keep their defaults: a P-256 key, the codeSigning usage and no
    // authority. Since the authority is self-signed, the signer's chain stays empty.
    auto signer = issue(*authority, {.commonName = "Test Code Signing", .organisation = organisation});
    std::string error;
    const auto trustStore = folder / "trust-store.pem";
    if (!signer || !replaceFile(trustStore, authority->certificatePem, 0644, error))
        return std::nullopt;
    return TestPki{.authority = std::move(*authority),
                   .signer = std::move(*signer),
                   .untrustedAuthority = std::move(*untrusted),
                   .trustStore = trustStore};
}

} // namespace codesign
