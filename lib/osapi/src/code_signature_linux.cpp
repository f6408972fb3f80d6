/*
 * Checks a file, or a folder taken as a bundle, against a detached CMS signature stored beside it,
 * and reports each failure as a CodeSignatureError in its own error category. createStaticCode
 * decides from the path whether it is a bundle. StaticCode::checkValidity then reads the signature
 * and verifies the signer's chain against the trust store named by the environment or a build
 * default. For a bundle it first compares a freshly computed manifest with the stored one, and in
 * every case it ends by checking the signature over the file or the manifest. OpenSSL handles are
 * held in unique_ptrs with their free functions, and the OpenSSL error queue is cleared after
 * calls that may fill it.
 */
#include "osapi/code_signature.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <utility>

#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#ifndef HELMORA_CODE_SIGNING_TRUST_STORE_DEFAULT
// When neither the build nor the environment gives a path, codeSigningTrustStore returns an empty
// path and loadTrustStore reports TrustStoreUnavailable.
#define HELMORA_CODE_SIGNING_TRUST_STORE_DEFAULT ""
#endif

namespace osapi {

namespace {

namespace fs = std::filesystem;

// Binds an OpenSSL free function into a stateless deleter, so each Owned alias releases its handle
// with the matching function.
template <class T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* handle) const { Free(handle); }
};
template <class T, void (*Free)(T*)>
using Owned = std::unique_ptr<T, Deleter<T, Free>>;

// Frees the stack and drops each certificate in it, which matches the references CMS_get1_certs
// hands out.
void freeCertificates(STACK_OF(X509) * certificates)
{
    sk_X509_pop_free(certificates, X509_free);
}

using BioPtr = Owned<BIO, BIO_free_all>;
using CmsPtr = Owned<CMS_ContentInfo, CMS_ContentInfo_free>;
using StorePtr = Owned<X509_STORE, X509_STORE_free>;
using StoreContextPtr = Owned<X509_STORE_CTX, X509_STORE_CTX_free>;
using CertificatesPtr = Owned<STACK_OF(X509), freeCertificates>;
using DigestContextPtr = Owned<EVP_MD_CTX, EVP_MD_CTX_free>;

// Maps CodeSignatureError values to messages; codeSignatureCategory hands out a single shared
// instance.
class CodeSignatureCategory : public std::error_category {
public:
    const char* name() const noexcept override { return "CodeSignature"; }

    std::string message(int value) const override
    {
        switch (static_cast<CodeSignatureError>(value)) {
        case CodeSignatureError::NotFound: return "no code at the given path";
        case CodeSignatureError::Unsigned: return "code object is not signed";
        case CodeSignatureError::MalformedSignature: return "the signature is malformed";
        case CodeSignatureError::Modified: return "the code or its signature has been modified";
        case CodeSignatureError::UntrustedSigner: return "the signing certificate is not trusted";
        case CodeSignatureError::NotForCodeSigning: return "the signing certificate is not meant for code signing";
        case CodeSignatureError::TrustStoreUnavailable: return "the code-signing trust store can't be read";
        case CodeSignatureError::UnsupportedFile: return "the bundle holds a file that can't be signed";
        case CodeSignatureError::IoError: return "the code can't be read";
        }
        // Reached for 0 and for values outside the enum, e.g. 42 gives "unknown code-signature
        // error 42".
        return value == 0 ? "success" : "unknown code-signature error " + std::to_string(value);
    }
};

// The signature file, read and checked for the one form we sign with:
// detached signed data with exactly one signer.
std::error_code readSignatureFile(fs::path const& file, CmsPtr& cms)
{
    // ec only absorbs filesystem errors, so a path that can't be examined counts as unsigned
    // instead of throwing.
    std::error_code ec;
    if (!fs::is_regular_file(file, ec))
        return CodeSignatureError::Unsigned;
    BioPtr input(BIO_new_file(file.c_str(), "rb"));
    if (!input)
        return CodeSignatureError::IoError;
    // d2i_CMS_bio parses DER only; a PEM file or any parse error leaves cms null, and the error
    // queue is cleared either way.
    cms.reset(d2i_CMS_bio(input.get(), nullptr));
    ERR_clear_error();
    // Only detached signed data is accepted, because the content is always supplied separately:
    // the file itself or the bundle manifest.
    if (!cms || OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed || CMS_is_detached(cms.get()) != 1)
        return CodeSignatureError::MalformedSignature;
    auto* signers = CMS_get0_SignerInfos(cms.get());
    if (!signers || sk_CMS_SignerInfo_num(signers) != 1)
        return CodeSignatureError::MalformedSignature;
    return {};
}

// The certificate that made the signature, found among the ones it carries.
X509* signerOf(CMS_ContentInfo* cms)
{
    // Matches the signer info to the certificates the signature carries so that get0_algs can hand
    // one back; index 0 is valid because readSignatureFile demands exactly one signer, and with no
    // match signer stays null.
    CMS_set1_signers_certs(cms, nullptr, 0);
    ERR_clear_error();
    X509* signer = nullptr;
    CMS_SignerInfo_get0_algs(sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(cms), 0), nullptr, &signer, nullptr,
                             nullptr);
    return signer;
}

// A fresh store is built on each call, so a change to the trust store file or to the environment
// variable counts from the next check on.
std::error_code loadTrustStore(StorePtr& store)
{
    const fs::path file = codeSigningTrustStore();
    store.reset(X509_STORE_new());
    // X509_STORE_load_file reads a PEM file of certificates; an empty path is refused before any
    // load is tried.
    const bool loaded = store && !file.empty() && X509_STORE_load_file(store.get(), file.c_str()) == 1;
    ERR_clear_error();
    return loaded ? std::error_code() : make_error_code(CodeSignatureError::TrustStoreUnavailable);
}

std::error_code checkSigner(X509* signer, CMS_ContentInfo* cms)
{
    StorePtr store;
    if (auto ec = loadTrustStore(store))
        return ec;
    // The carried certificates only serve as untrusted intermediates: the chain must still reach a
    // certificate in the store.
    CertificatesPtr carried(CMS_get1_certs(cms));
    StoreContextPtr context(X509_STORE_CTX_new());
    if (!context || X509_STORE_CTX_init(context.get(), store.get(), signer, carried.get()) != 1)
        return CodeSignatureError::TrustStoreUnavailable;
    const bool trusted = X509_verify_cert(context.get()) == 1;
    ERR_clear_error();
    if (!trusted)
        return CodeSignatureError::UntrustedSigner;

    // A certificate made for another purpose (a TLS server, say) signs no code.
    const bool codeSigning = (X509_get_extension_flags(signer) & EXFLAG_XKUSAGE) &&
                             (X509_get_extended_key_usage(signer) & XKU_CODE_SIGN) &&
                             (X509_get_key_usage(signer) & KU_DIGITAL_SIGNATURE);
    // The extended key usage extension must be present and include code signing, and the key usage
    // must allow digital signatures.
    return codeSigning ? std::error_code() : make_error_code(CodeSignatureError::NotForCodeSigning);
}

// Streams the file in 64 KiB chunks so that no file is read whole, and writes the digest as
// lowercase hex, two digits per byte.
std::error_code sha256OfFile(fs::path const& file, std::string& hex)
{
    std::ifstream input(file, std::ios::binary);
    DigestContextPtr digest(EVP_MD_CTX_new());
    if (!input || !digest || EVP_DigestInit_ex(digest.get(), EVP_sha256(), nullptr) != 1)
        return CodeSignatureError::IoError;
    char chunk[65536];
    // The second test catches the last partial chunk: read fails at end of file, yet gcount still
    // holds what it got, e.g. a 70000-byte file gives chunks of 65536 and 4464.
    while (input.read(chunk, sizeof chunk) || input.gcount() > 0) {
        if (EVP_DigestUpdate(digest.get(), chunk, static_cast<std::size_t>(input.gcount())) != 1)
            return CodeSignatureError::IoError;
    }
    // eof and fail are expected once the end is reached; only bad marks a real read error.
    if (input.bad())
        return CodeSignatureError::IoError;
    unsigned char value[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_DigestFinal_ex(digest.get(), value, &size) != 1)
        return CodeSignatureError::IoError;
    static constexpr char digits[] = "0123456789abcdef";
    hex.clear();
    for (unsigned int i = 0; i < size; ++i) {
        // High nibble first, so byte 0x3a becomes "3a".
        hex += digits[value[i] >> 4];
        hex += digits[value[i] & 0xf];
    }
    return {};
}

// A manifest that is missing or can't be opened counts as unsigned, not as an I/O error.
std::error_code readWholeFile(fs::path const& file, std::string& content)
{
    std::ifstream input(file, std::ios::binary);
    if (!input)
        return CodeSignatureError::Unsigned;
    content.assign(std::istreambuf_iterator<char>(input), std::istreambuf_iterator<char>());
    return input.bad() ? make_error_code(CodeSignatureError::IoError) : std::error_code();
}

// Holds only the path and whether it is a bundle; every check rereads the signature and content
// from disk, so nothing carries over between calls.
class StaticCode : public IStaticCode {
public:
    StaticCode(fs::path path, bool bundle) : path_(std::move(path)), bundle_(bundle) {}

    // The signer is checked against the trust store before any content is hashed, and a bundle's
    // files are matched to the manifest before the signature over the manifest is checked.
    std::error_code checkValidity() const override
    {
        CmsPtr cms;
        X509* signer = nullptr;
        if (auto ec = readSignature(cms, signer))
            return ec;
        if (auto ec = checkSigner(signer, cms.get()))
            return ec;

        BioPtr content;
        std::string manifest;
        if (bundle_) {
            // The folder must hold exactly what the signed manifest lists.
            std::string current;
            if (auto ec = readWholeFile(bundleManifestOf(path_), manifest))
                return ec;
            // A symlink or other non-regular file added to the bundle surfaces as UnsupportedFile
            // and is reported as Modified.
            if (auto ec = computeBundleManifest(path_, current))
                return ec == CodeSignatureError::UnsupportedFile ? make_error_code(CodeSignatureError::Modified) : ec;
            if (current != manifest)
                return CodeSignatureError::Modified;
            // For a bundle the signature covers the manifest text, not the files; their hashes
            // were matched against it above.
            content.reset(BIO_new_mem_buf(manifest.data(), static_cast<int>(manifest.size())));
        } else {
            content.reset(BIO_new_file(path_.c_str(), "rb"));
        }
        if (!content) {
            ERR_clear_error();
            return CodeSignatureError::IoError;
        }
        const bool intact =
            CMS_verify(cms.get(), nullptr, nullptr, content.get(), nullptr, CMS_BINARY | CMS_NO_SIGNER_CERT_VERIFY) == 1;
        ERR_clear_error();
        return intact ? std::error_code() : make_error_code(CodeSignatureError::Modified);
    }

    // Returns DER encodings with the signer first and then every other certificate the signature
    // carries, without checking trust.
    std::error_code signingCertificates(std::vector<std::vector<std::uint8_t>>& certificates) const override
    {
        certificates.clear();
        CmsPtr cms;
        X509* signer = nullptr;
        if (auto ec = readSignature(cms, signer))
            return ec;

        auto append = [&](X509* certificate) {
            unsigned char* der = nullptr;
            // Given a null output pointer, i2d_X509 allocates the buffer itself; it is copied into
            // the vector and then freed.
            const int size = i2d_X509(certificate, &der);
            if (size <= 0)
                return false;
            certificates.emplace_back(der, der + size);
            OPENSSL_free(der);
            return true;
        };
        if (!append(signer))
            return CodeSignatureError::MalformedSignature;
        CertificatesPtr carried(CMS_get1_certs(cms.get()));
        for (int i = 0; carried && i < sk_X509_num(carried.get()); ++i) {
            X509* certificate = sk_X509_value(carried.get(), i);
            // X509_cmp skips the signer's own copy among the carried certificates, so it is not
            // listed twice.
            if (X509_cmp(certificate, signer) != 0 && !append(certificate))
                return CodeSignatureError::MalformedSignature;
        }
        return {};
    }

private:
    // The signature and the certificate that made it (owned by the signature).
    std::error_code readSignature(CmsPtr& cms, X509*& signer) const
    {
        if (auto ec = readSignatureFile(signatureFileOf(path_), cms))
            return ec;
        signer = signerOf(cms.get());
        return signer ? std::error_code() : make_error_code(CodeSignatureError::MalformedSignature);
    }

    fs::path path_;
    bool bundle_;
};

// Relative to the bundle root; computeBundleManifest leaves this folder out because it holds the
// manifest and its signature.
const fs::path kSignatureFolder = "Contents/CodeSignature";

} // namespace

// The function-local static gives one category object, and error_code compares categories by
// identity.
std::error_category const& codeSignatureCategory()
{
    static const CodeSignatureCategory category;
    return category;
}

std::error_code make_error_code(CodeSignatureError error)
{
    return {static_cast<int>(error), codeSignatureCategory()};
}

// A non-empty environment variable takes precedence over the build-time default.
fs::path codeSigningTrustStore()
{
    const char* configured = std::getenv("HELMORA_CODE_SIGNING_TRUST_STORE");
    if (configured && *configured)
        return configured;
    return HELMORA_CODE_SIGNING_TRUST_STORE_DEFAULT;
}

// Only existence is checked here: a folder becomes a bundle and anything else a single file; stat
// errors land in ec and then count as not found.
std::unique_ptr<IStaticCode> createStaticCode(fs::path const& path, std::error_code& error)
{
    error.clear();
    std::error_code ec;
    const auto status = fs::status(path, ec);
    if (path.empty() || !fs::exists(status)) {
        error = CodeSignatureError::NotFound;
        return nullptr;
    }
    return std::make_unique<StaticCode>(path, fs::is_directory(status));
}

fs::path signatureFileOf(fs::path const& path)
{
    std::error_code ec;
    if (fs::is_directory(path, ec))
        return bundleManifestOf(path) += ".sig";
    fs::path file = path;
    return file += ".sig";
}

fs::path bundleManifestOf(fs::path const& folder)
{
    return folder / kSignatureFolder / "manifest";
}

// Lists every regular file below the folder, except the signature folder at the top, as "<sha256
// hex> <relative path>" lines sorted by path.
std::error_code computeBundleManifest(fs::path const& folder, std::string& manifest)
{
    manifest.clear();
    std::error_code ec;
    if (!fs::is_directory(folder, ec))
        return CodeSignatureError::NotFound;

    std::vector<std::pair<std::string, std::string>> lines;
    fs::recursive_directory_iterator entry(folder, ec), end;
    // increment(ec) ends the loop on the first iteration error, which is then reported as IoError.
    for (; !ec && entry != end; entry.increment(ec)) {
        const fs::path relative = entry->path().lexically_relative(folder);
        // symlink_status does not follow links, so a symbolic link is refused as UnsupportedFile
        // rather than hashed.
        const auto status = entry->symlink_status(ec);
        if (ec)
            break;
        if (fs::is_directory(status)) {
            // Only the exact relative path is skipped; a folder with the same name deeper down is
            // still walked.
            if (relative == kSignatureFolder)
                entry.disable_recursion_pending();
            continue;
        }
        const std::string name = relative.generic_string();
        // A name with a line break would split its manifest line, so such a file is refused.
        if (!fs::is_regular_file(status) || name.find_first_of("\r\n") != std::string::npos)
            return CodeSignatureError::UnsupportedFile;
        std::string hash;
        if (auto hashError = sha256OfFile(entry->path(), hash))
            return hashError;
        lines.emplace_back(name, hash);
    }
    if (ec)
        return CodeSignatureError::IoError;

    // Sorting makes the text independent of directory order, e.g. files "b" and "a/x" give the
    // line for "a/x" first.
    std::sort(lines.begin(), lines.end());
    for (auto const& [name, hash] : lines)
        manifest += hash + ' ' + name + '\n';
    return {};
}

} // namespace osapi
