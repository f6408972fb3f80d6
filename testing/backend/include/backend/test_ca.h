#pragma once
// Certificate authorities made at test time, so TLS is tested with real
// verification: clients trust the test CA's file and nothing else.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace backend {

// A certificate with its private key, both PEM. The files are set when the
// certificate was written out.
struct ServerCertificate {
    std::string certificatePem{};
    std::string privateKeyPem{};
    std::filesystem::path certificateFile{};
    std::filesystem::path privateKeyFile{};
};

struct CertificateSpec {
    std::string commonName = "localhost";
    std::vector<std::string> dnsNames = {"localhost"};
    std::vector<std::string> ipAddresses = {"127.0.0.1"};
    // Validity, relative to now.
    std::chrono::seconds notBefore = -std::chrono::hours(1);
    std::chrono::seconds notAfter = std::chrono::hours(24);
    // "serverAuth", or "clientAuth" for a client's certificate.
    std::string extendedKeyUsage = "serverAuth";
    // An RSA key (2048 bits) instead of a P-256 one.
    bool rsaKey = false;
};

class TestCa {
public:
    // A self-signed CA with a fresh P-256 key; nullptr when OpenSSL fails.
    static std::unique_ptr<TestCa> create(std::string const& commonName);
    ~TestCa();
    TestCa(TestCa const&) = delete;
    TestCa& operator=(TestCa const&) = delete;

    std::string const& certificatePem() const;
    // A certificate signed by this CA; nullopt when OpenSSL fails.
    std::optional<ServerCertificate> issue(CertificateSpec const& spec = {}) const;

private:
    struct Impl;
    explicit TestCa(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// The set of certificates TLS tests use, written as PEM files into one folder
// (keys 0600): give clients `caFile` as their extra CA.
struct TestPki {
    std::filesystem::path caFile{};          // the trusted test CA
    std::filesystem::path untrustedCaFile{}; // a second CA that clients do not trust
    // localhost, 127.0.0.1 and 0.0.0.0, by the trusted CA: 0.0.0.0 reaches
    // the local host and is no loopback name to the network library, which
    // sends requests for those past every proxy.
    ServerCertificate server;
    ServerCertificate untrustedServer;     // localhost and 127.0.0.1, by the untrusted CA
    ServerCertificate expiredServer;       // the same, by the trusted CA, expired since yesterday
    ServerCertificate wrongHostServer;     // by the trusted CA, for "wrong-host.invalid" only
    ServerCertificate client;              // a client's, "helmora-device" with an RSA key, by the trusted CA

    static std::optional<TestPki> create(std::filesystem::path const& folder);
};

} // namespace backend
