/*
 * Makes private keys and X.509 certificates with OpenSSL and moves them between PEM text and
 * files. makeAuthority and issue both go through makeIdentity, which generates the key and has
 * makeCertificate fill, extend and sign the certificate. issue first parses the issuer's PEM back
 * into OpenSSL objects and afterwards fills in the new identity's chain. writeIdentity stores the
 * certificate and its chain together in one file, and readIdentity splits that file back apart.
 */
#include "codesign/identity.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "openssl_handles.h"
#include "osapi/files.h"

namespace codesign {

namespace {

// Runs the writer against a memory BIO and copies the bytes out before the BIO is freed. Returns
// an empty string when the BIO can't be made or the writer doesn't return 1.
std::string toPem(auto const& writePem)
{
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio || writePem(bio.get()) != 1)
        return {};
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}

std::string certificatePem(X509* certificate)
{
    return toPem([&](BIO* bio) { return PEM_write_bio_X509(bio, certificate); });
}

// The extension is parsed from its text form using `context`; position -1 appends it after those
// already present.
bool addExtension(X509* certificate, X509V3_CTX* context, int nid, std::string const& value)
{
    ExtensionPtr extension(X509V3_EXT_conf_nid(nullptr, context, nid, value.c_str()));
    return extension && X509_add_ext(certificate, extension.get(), -1) == 1;
}

// Length -1 means the value is read up to its terminating NUL, location -1 appends the entry, and
// set 0 starts a new RDN, so entries keep the order in which they are added.
bool addName(X509_NAME* name, const char* field, std::string const& value)
{
    return X509_NAME_add_entry_by_txt(name, field, MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(value.c_str()),
                                      -1, -1, 0) == 1;
}

bool setRandomSerial(X509* certificate)
{
    // 16 random bytes give a 128-bit serial number.
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1)
        return false;
    // Clearing the top bit keeps the DER integer positive, because BN_bin2bn reads the bytes as
    // big-endian.
    bytes[0] &= 0x7f; // positive
    NumberPtr number(BN_bin2bn(bytes, sizeof bytes, nullptr));
    return number && BN_to_ASN1_INTEGER(number.get(), X509_get_serialNumber(certificate)) != nullptr;
}

// A certificate for `key` by `spec`, signed with `issuerKey` under
// `issuer`'s name, or self-signed when `issuer` is null.
CertificatePtr makeCertificate(EVP_PKEY* key, CertificateSpec const& spec, X509* issuer, EVP_PKEY* issuerKey)
{
    CertificatePtr certificate(X509_new());
    // Version is zero-based, so 2 means X.509 v3, which certificate extensions require.
    if (!certificate || X509_set_version(certificate.get(), 2) != 1 || !setRandomSerial(certificate.get()))
        return nullptr;
    // Offsets are in seconds from now; with the defaults that is one hour back and ten years
    // ahead. The return values are not checked.
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), static_cast<long>(spec.notBefore.count()));
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), static_cast<long>(spec.notAfter.count()));
    X509_NAME* name = X509_get_subject_name(certificate.get());
    // O goes into the subject before CN, and only when an organisation is given.
    if ((spec.organisation && !addName(name, "O", *spec.organisation)) || !addName(name, "CN", spec.commonName))
        return nullptr;
    // A self-signed certificate is its own issuer, so its issuer name is copied from its own
    // subject.
    X509* signer = issuer ? issuer : certificate.get();
    if (X509_set_issuer_name(certificate.get(), X509_get_subject_name(signer)) != 1 ||
        X509_set_pubkey(certificate.get(), key) != 1)
        return nullptr;

    // Every certificate gets a subject key identifier taken from a hash of its public key. Only
    // issued certificates also name their issuer's key.
    std::vector<std::pair<int, std::string>> extensions = {{NID_subject_key_identifier, "hash"}};
    if (issuer)
        extensions.emplace_back(NID_authority_key_identifier, "keyid:always");
    if (spec.authority) {
        extensions.emplace_back(NID_basic_constraints, "critical,CA:TRUE");
        extensions.emplace_back(NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        extensions.emplace_back(NID_basic_constraints, "critical,CA:FALSE");
        extensions.emplace_back(NID_key_usage, "critical,digitalSignature");
        if (!spec.extendedKeyUsage.empty())
            extensions.emplace_back(NID_ext_key_usage, spec.extendedKeyUsage);
        std::string names;
        for (auto const& name : spec.subjectAltNames)
            names += (names.empty() ? "" : ",") + name;
        if (!names.empty())
            extensions.emplace_back(NID_subject_alt_name, names);
    }
    X509V3_CTX context;
    // The context names the issuing and the subject certificate, so the key identifier extensions
    // can find both keys. It must be set up before any extension is added.
    X509V3_set_ctx(&context, signer, certificate.get(), nullptr, nullptr, 0);
    for (auto const& [nid, value] : extensions) {
        if (!addExtension(certificate.get(), &context, nid, value))
            return nullptr;
    }
    // X509_sign returns the signature's size, with 0 meaning failure. Without an issuer key, the
    // certificate signs itself with its own key.
    if (X509_sign(certificate.get(), issuerKey ? issuerKey : key, EVP_sha256()) == 0)
        return nullptr;
    return certificate;
}

std::optional<Identity> makeIdentity(CertificateSpec const& spec, X509* issuer, EVP_PKEY* issuerKey)
{
    // Rsa2048 makes a 2048-bit RSA key; any other value makes a P-256 key.
    KeyPtr key(spec.keyAlgorithm == KeyAlgorithm::Rsa2048 ? EVP_RSA_gen(2048) : EVP_EC_gen("P-256"));
    CertificatePtr certificate = key ? makeCertificate(key.get(), spec, issuer, issuerKey) : nullptr;
    if (!certificate)
        return std::nullopt;
    Identity identity;
    identity.certificatePem = certificatePem(certificate.get());
    identity.privateKeyPem = toPem([&](BIO* bio) {
        return PEM_write_bio_PrivateKey(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    });
    return identity;
}

// On an open failure, sets `error` to the path and errno's text and returns empty. A readable
// empty file returns empty and leaves `error` as it was.
std::string readText(std::filesystem::path const& file, std::string& error)
{
    std::ifstream input(file, std::ios::binary);
    if (!input) {
        error = file.string() + ": " + std::strerror(errno);
        return {};
    }
    std::ostringstream content;
    content << input.rdbuf();
    return content.str();
}

} // namespace

std::optional<Identity> makeAuthority(CertificateSpec const& spec)
{
    return makeIdentity(spec, nullptr, nullptr);
}

// The issuer's PEM is parsed again for each call, and a certificate or key that can't be parsed
// gives nullopt. The new chain is the issuer, unless it is self-signed, followed by the issuer's
// own chain. For example, root, then intermediate, then leaf gives the intermediate an empty chain
// and the leaf the chain [intermediate].
std::optional<Identity> issue(Identity const& issuer, CertificateSpec const& spec)
{
    CertificatePtr issuerCertificate = readCertificate(issuer.certificatePem);
    KeyPtr issuerKey = readPrivateKey(issuer.privateKeyPem);
    if (!issuerCertificate || !issuerKey)
        return std::nullopt;
    auto identity = makeIdentity(spec, issuerCertificate.get(), issuerKey.get());
    if (identity) {
        // A certificate that verifies as issued by itself is a self-signed root, which stays out
        // of the chain.
        const bool selfSigned = X509_check_issued(issuerCertificate.get(), issuerCertificate.get()) == X509_V_OK;
        if (!selfSigned)
            identity->chainPem.push_back(issuer.certificatePem);
        identity->chainPem.insert(identity->chainPem.end(), issuer.chainPem.begin(), issuer.chainPem.end());
    }
    return identity;
}

bool replaceFile(std::filesystem::path const& file, std::string const& content, unsigned mode, std::string& error)
{
    if (const auto failure = osapi::replaceFile(file, content, mode, ".tmp")) {
        error = file.string() + ": " + failure.message();
        return false;
    }
    return true;
}

// The certificate file holds the certificate first, then its chain, in order. The key is written
// first, and the certificate file is written only if that succeeds.
bool writeIdentity(Identity const& identity, std::filesystem::path const& certificateFile,
                   std::filesystem::path const& keyFile, std::string& error)
{
    std::string certificates = identity.certificatePem;
    for (auto const& pem : identity.chainPem)
        certificates += pem;
    return replaceFile(keyFile, identity.privateKeyPem, 0600, error) &&
           replaceFile(certificateFile, certificates, 0644, error);
}

// `error` must be empty on entry, because any text in it afterwards is taken as a failed read.
std::optional<Identity> readIdentity(std::filesystem::path const& certificateFile,
                                     std::filesystem::path const& keyFile, std::string& error)
{
    const std::string certificates = readText(certificateFile, error);
    Identity identity;
    identity.privateKeyPem = readText(keyFile, error);
    if (!error.empty())
        return std::nullopt;

    // Each PEM block read is written out again as PEM. The first becomes the certificate and the
    // rest become the chain, in file order. Reading stops at the first block that doesn't parse,
    // which is normally the end of the data.
    BioPtr input(BIO_new_mem_buf(certificates.data(), static_cast<int>(certificates.size())));
    while (input) {
        CertificatePtr certificate(PEM_read_bio_X509(input.get(), nullptr, nullptr, nullptr));
        if (!certificate)
            break;
        (identity.certificatePem.empty() ? identity.certificatePem : identity.chainPem.emplace_back()) =
            certificatePem(certificate.get());
    }
    // The read that ends the loop leaves an error on OpenSSL's queue, which is cleared here so
    // that later error reports don't pick it up.
    ERR_clear_error();
    // The key text must also parse as a private key. An empty certificate file or a missing key
    // both end up here.
    if (identity.certificatePem.empty() || !readPrivateKey(identity.privateKeyPem)) {
        error = "no certificate or no private key in " + certificateFile.string() + " and " + keyFile.string();
        return std::nullopt;
    }
    return identity;
}

} // namespace codesign
