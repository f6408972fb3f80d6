#include "backend/test_ca.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "io_thread.h"

namespace backend {

namespace {

template <class T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const { Free(p); }
};
template <class T, void (*Free)(T*)>
using Owned = std::unique_ptr<T, Deleter<T, Free>>;

using Key = Owned<EVP_PKEY, EVP_PKEY_free>;
using Certificate = Owned<X509, X509_free>;
using Bio = Owned<BIO, BIO_free_all>;
using Extension = Owned<X509_EXTENSION, X509_EXTENSION_free>;
using Number = Owned<BIGNUM, BN_free>;

Key makeKey()
{
    return Key(EVP_EC_gen("P-256"));
}

std::string toPem(auto const& writePem)
{
    Bio bio(BIO_new(BIO_s_mem()));
    if (!bio || writePem(bio.get()) != 1)
        return {};
    char* data = nullptr;
    long const size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}

std::string certificateToPem(X509* certificate)
{
    return toPem([&](BIO* bio) { return PEM_write_bio_X509(bio, certificate); });
}

std::string keyToPem(EVP_PKEY* key)
{
    return toPem([&](BIO* bio) {
        return PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    });
}

bool addExtension(X509* certificate, X509V3_CTX* context, int nid, std::string const& value)
{
    Extension extension(X509V3_EXT_conf_nid(nullptr, context, nid, value.c_str()));
    return extension && X509_add_ext(certificate, extension.get(), -1) == 1;
}

bool setRandomSerial(X509* certificate)
{
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1)
        return false;
    bytes[0] &= 0x7f; // positive
    Number number(BN_bin2bn(bytes, sizeof bytes, nullptr));
    return number && BN_to_ASN1_INTEGER(number.get(), X509_get_serialNumber(certificate)) != nullptr;
}

// A certificate for `key` named `commonName`, valid as given; signed by
// `issuer` with `issuerKey`, or self-signed when `issuer` is null.
Certificate makeCertificate(EVP_PKEY* key, std::string const& commonName, std::chrono::seconds notBefore,
                            std::chrono::seconds notAfter, X509* issuer, EVP_PKEY* issuerKey,
                            std::vector<std::pair<int, std::string>> const& extensions)
{
    Certificate certificate(X509_new());
    if (!certificate || X509_set_version(certificate.get(), 2) != 1 || !setRandomSerial(certificate.get()))
        return nullptr;
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), static_cast<long>(notBefore.count()));
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), static_cast<long>(notAfter.count()));
    X509_NAME* name = X509_get_subject_name(certificate.get());
    auto const* text = reinterpret_cast<unsigned char const*>(commonName.c_str());
    if (X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8, reinterpret_cast<unsigned char const*>("Helmora tests"),
                                   -1, -1, 0) != 1 ||
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, text, -1, -1, 0) != 1)
        return nullptr;
    X509* const signer = issuer ? issuer : certificate.get();
    if (X509_set_issuer_name(certificate.get(), X509_get_subject_name(signer)) != 1 ||
        X509_set_pubkey(certificate.get(), key) != 1)
        return nullptr;

    X509V3_CTX context;
    X509V3_set_ctx(&context, signer, certificate.get(), nullptr, nullptr, 0);
    for (auto const& [nid, value] : extensions) {
        if (!addExtension(certificate.get(), &context, nid, value))
            return nullptr;
    }
    if (X509_sign(certificate.get(), issuerKey ? issuerKey : key, EVP_sha256()) == 0)
        return nullptr;
    return certificate;
}

std::string subjectAltNames(CertificateSpec const& spec)
{
    std::string names;
    for (auto const& dns : spec.dnsNames)
        names += (names.empty() ? "DNS:" : ",DNS:") + dns;
    for (auto const& ip : spec.ipAddresses)
        names += (names.empty() ? "IP:" : ",IP:") + ip;
    return names;
}

bool writeFile(std::filesystem::path const& path, std::string const& content, mode_t mode)
{
    int const fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0)
        return false;
    bool ok = ::fchmod(fd, mode) == 0;
    for (std::size_t written = 0; ok && written < content.size();) {
        ssize_t const n = ::write(fd, content.data() + written, content.size() - written);
        ok = n > 0;
        written += ok ? static_cast<std::size_t>(n) : 0;
    }
    return ::close(fd) == 0 && ok;
}

bool writeOut(ServerCertificate& certificate, std::filesystem::path const& folder, std::string const& stem)
{
    certificate.certificateFile = folder / (stem + ".pem");
    certificate.privateKeyFile = folder / (stem + ".key");
    return writeFile(certificate.certificateFile, certificate.certificatePem, 0644) &&
           writeFile(certificate.privateKeyFile, certificate.privateKeyPem, 0600);
}

} // namespace

struct TestCa::Impl {
    Key key;
    Certificate certificate;
    std::string certificatePem;
};

TestCa::TestCa(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

TestCa::~TestCa() = default;

std::unique_ptr<TestCa> TestCa::create(std::string const& commonName)
{
    auto impl = std::make_unique<Impl>();
    impl->key = makeKey();
    if (impl->key) {
        impl->certificate = makeCertificate(impl->key.get(), commonName, -std::chrono::hours(1),
                                            std::chrono::hours(24 * 30), nullptr, nullptr,
                                            {{NID_basic_constraints, "critical,CA:TRUE"},
                                             {NID_key_usage, "critical,keyCertSign,cRLSign"},
                                             {NID_subject_key_identifier, "hash"}});
    }
    if (!impl->certificate) {
        logger().error("cannot make the test CA \"{}\"", commonName);
        return nullptr;
    }
    impl->certificatePem = certificateToPem(impl->certificate.get());
    return std::unique_ptr<TestCa>(new TestCa(std::move(impl)));
}

std::string const& TestCa::certificatePem() const
{
    return impl_->certificatePem;
}

std::optional<ServerCertificate> TestCa::issue(CertificateSpec const& spec) const
{
    Key key = makeKey();
    Certificate certificate;
    if (key) {
        std::vector<std::pair<int, std::string>> extensions = {
            {NID_basic_constraints, "critical,CA:FALSE"},
            {NID_key_usage, "critical,digitalSignature"},
            {NID_ext_key_usage, "serverAuth"},
            {NID_subject_key_identifier, "hash"},
            {NID_authority_key_identifier, "keyid:always"},
        };
        if (auto names = subjectAltNames(spec); !names.empty())
            extensions.emplace_back(NID_subject_alt_name, names);
        certificate = makeCertificate(key.get(), spec.commonName, spec.notBefore, spec.notAfter,
                                      impl_->certificate.get(), impl_->key.get(), extensions);
    }
    if (!certificate) {
        logger().error("cannot issue a test certificate for \"{}\"", spec.commonName);
        return std::nullopt;
    }
    return ServerCertificate{.certificatePem = certificateToPem(certificate.get()), .privateKeyPem = keyToPem(key.get())};
}

std::optional<TestPki> TestPki::create(std::filesystem::path const& folder)
{
    auto trusted = TestCa::create("Helmora Test CA");
    auto untrusted = TestCa::create("Helmora Untrusted CA");
    if (!trusted || !untrusted)
        return std::nullopt;
    auto server = trusted->issue();
    auto untrustedServer = untrusted->issue();
    auto expired = trusted->issue({.notBefore = -std::chrono::hours(48), .notAfter = -std::chrono::hours(24)});
    auto wrongHost = trusted->issue({.commonName = "wrong-host.invalid", .dnsNames = {"wrong-host.invalid"},
                                     .ipAddresses = {}});
    if (!server || !untrustedServer || !expired || !wrongHost)
        return std::nullopt;

    TestPki pki{.caFile = folder / "ca.pem",
                .untrustedCaFile = folder / "untrusted-ca.pem",
                .server = std::move(*server),
                .untrustedServer = std::move(*untrustedServer),
                .expiredServer = std::move(*expired),
                .wrongHostServer = std::move(*wrongHost)};
    bool const written = writeFile(pki.caFile, trusted->certificatePem(), 0644) &&
                         writeFile(pki.untrustedCaFile, untrusted->certificatePem(), 0644) &&
                         writeOut(pki.server, folder, "server") &&
                         writeOut(pki.untrustedServer, folder, "untrusted-server") &&
                         writeOut(pki.expiredServer, folder, "expired-server") &&
                         writeOut(pki.wrongHostServer, folder, "wrong-host-server");
    if (!written) {
        logger().error("cannot write the test certificates into {}", folder.string());
        return std::nullopt;
    }
    return pki;
}

} // namespace backend
