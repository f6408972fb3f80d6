/*
 * Makes throwaway certificate authorities, and certificates issued by them, for TLS tests through
 * the codesign identity helpers. TestCa wraps one authority identity, and its issue returns PEM
 * texts only. TestPki::create builds a trusted and an untrusted CA. It issues server certificates
 * for the good and failing cases plus a client certificate, then writes every one into a folder
 * and fills in the file paths. Any failure to make, issue or write is logged and yields no result.
 */
#include "backend/test_ca.h"

#include "codesign/identity.h"
#include "log.h"

namespace backend {

namespace {

constexpr const char* kOrganisation = "Helmora tests";

// Formats the spec's names as subject alternative name entries, DNS entries first and then IP
// entries.
std::vector<std::string> subjectAltNames(CertificateSpec const& spec)
{
    std::vector<std::string> names;
    for (auto const& dns : spec.dnsNames)
        names.push_back("DNS:" + dns);
    for (auto const& ip : spec.ipAddresses)
        names.push_back("IP:" + ip);
    return names;
}

bool writeFile(std::filesystem::path const& path, std::string const& content, unsigned mode)
{
    // The error text is discarded; callers only see false.
    std::string error;
    return codesign::replaceFile(path, content, mode, error);
}

bool writeOut(ServerCertificate& certificate, std::filesystem::path const& folder, std::string const& stem)
{
    // The paths are set before writing, so they are filled in even when a write fails.
    certificate.certificateFile = folder / (stem + ".pem");
    certificate.privateKeyFile = folder / (stem + ".key");
    // The key file gets owner-only permissions. The && stops at the first failed write.
    return writeFile(certificate.certificateFile, certificate.certificatePem, 0644) &&
           writeFile(certificate.privateKeyFile, certificate.privateKeyPem, 0600);
}

} // namespace

struct TestCa::Impl {
    codesign::Identity identity;
};

TestCa::TestCa(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

TestCa::~TestCa() = default;

std::unique_ptr<TestCa> TestCa::create(std::string const& commonName)
{
    // The validity window is given as offsets: one hour back and thirty days ahead.
    auto identity = codesign::makeAuthority({.commonName = commonName,
                                             .organisation = kOrganisation,
                                             .authority = true,
                                             .notBefore = -std::chrono::hours(1),
                                             .notAfter = std::chrono::hours(24 * 30)});
    if (!identity) {
        logger().error("cannot make the test CA \"{}\"", commonName);
        return nullptr;
    }
    return std::unique_ptr<TestCa>(new TestCa(std::make_unique<Impl>(Impl{std::move(*identity)})));
}

std::string const& TestCa::certificatePem() const
{
    return impl_->identity.certificatePem;
}

std::optional<ServerCertificate> TestCa::issue(CertificateSpec const& spec) const
{
    // rsaKey picks a 2048-bit RSA key; otherwise a P-256 key is used.
    auto certificate = codesign::issue(impl_->identity, {.commonName = spec.commonName,
                                                         .keyAlgorithm = spec.rsaKey ? codesign::KeyAlgorithm::Rsa2048
                                                                                     : codesign::KeyAlgorithm::P256,
                                                         .organisation = kOrganisation,
                                                         .extendedKeyUsage = spec.extendedKeyUsage,
                                                         .subjectAltNames = subjectAltNames(spec),
                                                         .notBefore = spec.notBefore,
                                                         .notAfter = spec.notAfter});
    if (!certificate) {
        logger().error("cannot issue a test certificate for \"{}\"", spec.commonName);
        return std::nullopt;
    }
    // Only the PEM texts are filled in. The file fields stay empty until writeOut sets them.
    return ServerCertificate{.certificatePem = certificate->certificatePem,
                             .privateKeyPem = certificate->privateKeyPem};
}

std::optional<TestPki> TestPki::create(std::filesystem::path const& folder)
{
    auto trusted = TestCa::create("Helmora Test CA");
    auto untrusted = TestCa::create("Helmora Untrusted CA");
    if (!trusted || !untrusted)
        return std::nullopt;
    auto server = trusted->issue({.ipAddresses = {"127.0.0.1", "0.0.0.0"}});
    auto untrustedServer = untrusted->issue();
    // Its validity ended a day ago, so it is expired from the moment it is issued.
    auto expired = trusted->issue({.notBefore = -std::chrono::hours(48), .notAfter = -std::chrono::hours(24)});
    // Named only for a host other than the loopback address, with the IP list explicitly empty.
    auto wrongHost = trusted->issue({.commonName = "wrong-host.invalid", .dnsNames = {"wrong-host.invalid"},
                                     .ipAddresses = {}});
    // A client certificate with clientAuth usage, an RSA key, and no DNS or IP names.
    auto client = trusted->issue({.commonName = "helmora-device", .dnsNames = {}, .ipAddresses = {},
                                  .extendedKeyUsage = "clientAuth", .rsaKey = true});
    // One failed issue discards the whole set.
    if (!server || !untrustedServer || !expired || !wrongHost || !client)
        return std::nullopt;

    TestPki pki{.caFile = folder / "ca.pem",
                .untrustedCaFile = folder / "untrusted-ca.pem",
                .server = std::move(*server),
                .untrustedServer = std::move(*untrustedServer),
                .expiredServer = std::move(*expired),
                .wrongHostServer = std::move(*wrongHost),
                .client = std::move(*client)};
    // Files are written in this order. The first failure stops the rest and leaves the files
    // already written in place.
    bool const written = writeFile(pki.caFile, trusted->certificatePem(), 0644) &&
                         writeFile(pki.untrustedCaFile, untrusted->certificatePem(), 0644) &&
                         writeOut(pki.server, folder, "server") &&
                         writeOut(pki.untrustedServer, folder, "untrusted-server") &&
                         writeOut(pki.expiredServer, folder, "expired-server") &&
                         writeOut(pki.wrongHostServer, folder, "wrong-host-server") &&
                         writeOut(pki.client, folder, "client");
    if (!written) {
        logger().error("cannot write the test certificates into {}", folder.string());
        return std::nullopt;
    }
    return pki;
}

} // namespace backend
