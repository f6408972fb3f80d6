#pragma once
// Code signatures: whether a program on disk is intact and who signed it.
//
// A signature is a detached CMS signature (DER, SHA-256) made with a
// code-signing certificate:
//  - a file is signed by "<file>.sig" beside it, over the file's bytes;
//  - a folder (an application bundle) is signed by its manifest,
//    "<folder>/Contents/CodeSignature/manifest", which lists the SHA-256 of
//    every regular file in the folder, and "manifest.sig" beside it over the
//    manifest. Every file must be listed and every listed file present;
//    anything in the folder other than folders and regular files (a symbolic
//    link, a socket) makes the folder unsignable and its signature invalid.
//
// A signature is valid when it covers the content as it is now and the
// signing certificate is meant for code signing and chains up to an anchor of
// the trust store. The trust store is a setting (codeSigningTrustStore()).

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

namespace osapi {

// Why a signature can't be read or is not valid. Values of the category
// codeSignatureCategory() (name "CodeSignature"); 0 is success.
enum class CodeSignatureError {
    NotFound = 1,            // nothing at the path
    Unsigned,                // no signature
    MalformedSignature,      // the signature file can't be read as one
    Modified,                // the content or the signature was changed after signing
    UntrustedSigner,         // the signing certificate chains up to no trusted anchor
    NotForCodeSigning,       // the signing certificate is not meant to sign code
    TrustStoreUnavailable,   // the trust store can't be read
    UnsupportedFile,         // a bundle holds something other than folders and regular files
    IoError,                 // reading the content failed
};

std::error_category const& codeSignatureCategory();
std::error_code make_error_code(CodeSignatureError error);

// The PEM file of trusted anchors: the environment variable
// HELMORA_CODE_SIGNING_TRUST_STORE, else the build's setting (the build CA's
// certificate unless the build says otherwise).
std::filesystem::path codeSigningTrustStore();

// A program's code as its signature sees it; the counterpart of the
// platform's static code object.
class IStaticCode {
public:
    virtual ~IStaticCode() = default;

    // Success when the signature is valid by the rule above, checked against
    // the trust store as it is now.
    virtual std::error_code checkValidity() const = 0;

    // The certificates the signature carries in DER, the one that made the
    // signature first. Says nothing about whether they are trusted.
    virtual std::error_code signingCertificates(std::vector<std::vector<std::uint8_t>>& certificates) const = 0;
};

// The code at `path` (a file or a bundle folder). Fails only with NotFound.
std::unique_ptr<IStaticCode> createStaticCode(std::filesystem::path const& path, std::error_code& error);

// Where the signature of `path` lives: "<file>.sig" for a file, the manifest's
// signature for a folder.
std::filesystem::path signatureFileOf(std::filesystem::path const& path);

// A bundle's manifest file (what its signature covers).
std::filesystem::path bundleManifestOf(std::filesystem::path const& folder);

// The manifest of a folder as it is now: one line "<sha256 hex> <path>" per
// regular file, the path relative to the folder with '/' between its parts,
// sorted by path; the manifest's own folder is left out. Fails with
// UnsupportedFile, IoError or NotFound.
std::error_code computeBundleManifest(std::filesystem::path const& folder, std::string& manifest);

} // namespace osapi

template <>
struct std::is_error_code_enum<osapi::CodeSignatureError> : std::true_type {};
