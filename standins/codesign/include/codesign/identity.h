#pragma once
// Identities: a private key with its certificate, made with P-256 keys (or
// RSA keys where a peer wants them) and SHA-256. The build makes one certificate authority and one code-signing
// identity from it; tests make throwaway ones, for code signing and for TLS.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace codesign {

struct Identity {
    std::string certificatePem{};
    std::string privateKeyPem{};
    // Certificates between this one and the anchor, carried in every
    // signature this identity makes.
    std::vector<std::string> chainPem{};
};

enum class KeyAlgorithm {
    P256,
    Rsa2048,
};

struct CertificateSpec {
    std::string commonName{};
    // The key made for the certificate.
    KeyAlgorithm keyAlgorithm = KeyAlgorithm::P256;
    // The subject's organisation ("O"); none when empty.
    std::optional<std::string> organisation{};
    // A certificate authority, or else a certificate that signs code.
    bool authority = false;
    // The extended key usage of a certificate that is no authority; empty
    // leaves the extension out.
    std::string extendedKeyUsage = "codeSigning";
    // The subject's other names of a certificate that is no authority, in
    // OpenSSL's notation ("DNS:localhost", "IP:127.0.0.1"); none when empty.
    std::vector<std::string> subjectAltNames{};
    // Validity, relative to now.
    std::chrono::seconds notBefore = -std::chrono::hours(1);
    std::chrono::seconds notAfter = std::chrono::hours(24 * 365 * 10);
};

// A self-signed certificate authority; nullopt when OpenSSL fails.
std::optional<Identity> makeAuthority(CertificateSpec const& spec);

// A certificate issued by `issuer` (which must be an authority); the issuer's
// own chain and, unless it is self-signed, the issuer go into its chain.
std::optional<Identity> issue(Identity const& issuer, CertificateSpec const& spec);

// Writes the certificate (0644) and the key (0600), each replacing the file
// without following a symbolic link.
bool writeIdentity(Identity const& identity, std::filesystem::path const& certificateFile,
                   std::filesystem::path const& keyFile, std::string& error);

// Reads an identity written by writeIdentity; extra certificates in the
// certificate file after the first become its chain.
std::optional<Identity> readIdentity(std::filesystem::path const& certificateFile,
                                     std::filesystem::path const& keyFile, std::string& error);

// Replaces `file` with `content`: a temporary file beside it, then a rename;
// neither step follows a symbolic link.
bool replaceFile(std::filesystem::path const& file, std::string const& content, unsigned mode, std::string& error);

} // namespace codesign
