/*
 * Checks the code-signature verifier against files and bundles signed by a test certificate
 * authority made for each test. The fixture builds the PKI in a temporary folder and points the
 * trust-store environment variable at its store, so each verdict depends on that setting. sign
 * writes a detached signature next to a file, or a signed manifest for a bundle. validity returns
 * createStaticCode's error or else checkValidity's result. Each case tampers with the content, the
 * signature or the certificate chain and compares the CodeSignatureError it gets.
 */
#include "osapi/code_signature.h"

#include <functional>

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "codesign/sign.h"
#include "codesign/test_pki.h"
#include "fixtures/temp_dir.h"

namespace fs = std::filesystem;
using osapi::CodeSignatureError;

namespace {

class CodeSignature : public ::testing::Test {
protected:
    // pki is optional; when the certificates could not be made, each test stops here before
    // dereferencing it.
    void SetUp() override { ASSERT_TRUE(pki) << "cannot make the test certificates"; }

    void sign(fs::path const& path, codesign::Identity const& identity)
    {
        std::string error;
        // A failed ASSERT in this void helper only returns from the helper; the test goes on and
        // then fails on the verdict.
        ASSERT_TRUE(codesign::sign(path, identity, error)) << error;
    }

    std::error_code validity(fs::path const& path)
    {
        std::error_code error;
        auto code = osapi::createStaticCode(path, error);
        // A file that cannot be opened as code reports the creation error, such as NotFound,
        // instead of a validity result.
        if (!code)
            return error;
        return code->checkValidity();
    }

    // A small bundle: an executable, a resource and an empty folder.
    fs::path makeBundle()
    {
        const auto bundle = dir / "Tool.app";
        fs::create_directories(bundle / "Contents/MacOS");
        // An empty folder, to show that folders themselves are not listed in the manifest.
        fs::create_directories(bundle / "Contents/Resources/empty");
        fixtures::writeFile(bundle / "Contents/MacOS/tool", "program");
        fixtures::writeFile(bundle / "Contents/Resources/strings", "texts");
        return bundle;
    }

    fixtures::TempDir dir;
    // Declared after dir, which it uses, and before trust, which reads it; members are built in
    // declaration order.
    std::optional<codesign::TestPki> pki = codesign::TestPki::create(dir.path(), "Test Org");
    fixtures::ScopedEnv trust{"HELMORA_CODE_SIGNING_TRUST_STORE", pki ? pki->trustStore.string() : ""};
};

codesign::Identity issued(codesign::Identity const& issuer, codesign::CertificateSpec spec)
{
    // EXPECT rather than ASSERT, since ASSERT cannot be used in a function returning a value. On
    // failure, a default Identity comes back, and signing with it fails later.
    auto identity = codesign::issue(issuer, spec);
    EXPECT_TRUE(identity);
    return identity.value_or(codesign::Identity{});
}

std::vector<std::uint8_t> der(std::string const& pem)
{
    BIO* input = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    X509* certificate = PEM_read_bio_X509(input, nullptr, nullptr, nullptr);
    unsigned char* bytes = nullptr;
    const int size = certificate ? i2d_X509(certificate, &bytes) : 0;
    // i2d_X509 returns a negative size on error and 0 is used for a missing certificate; std::max
    // turns both into an empty vector.
    std::vector<std::uint8_t> result(bytes, bytes + std::max(size, 0));
    OPENSSL_free(bytes);
    X509_free(certificate);
    BIO_free(input);
    return result;
}

} // namespace

TEST_F(CodeSignature, FilesGiveTheExpectedVerdict)
{
    struct Case {
        const char* name;
        std::function<void(fs::path const&)> prepare;
        std::error_code expected;
    };
    const std::vector<Case> cases = {
        {"signed", [&](auto const& file) { sign(file, pki->signer); }, {}},
        {"unsigned", [](auto const&) {}, CodeSignatureError::Unsigned},
        {"one byte changed after signing",
         [&](auto const& file) {
             sign(file, pki->signer);
             // Overwrites the content signed at 854 with a text of the same length that differs in
             // one byte, "1" instead of "0".
             fixtures::writeFile(file, "#!/bin/sh\nexit 1\n");
         },
         CodeSignatureError::Modified},
        {"signature of another file",
         [&](auto const& file) {
             fixtures::writeFile(dir / "other", "other");
             sign(dir / "other", pki->signer);
             // A valid signature, but over other bytes: this counts as Modified, not as a
             // malformed signature.
             fs::rename(dir / "other.sig", fs::path(file) += ".sig");
         },
         CodeSignatureError::Modified},
        {"same names, untrusted anchor",
         [&](auto const& file) {
             // The subject names match those of the trusted signer; only the anchor differs, so
             // trust has to come from the chain, not from the names.
             sign(file, issued(pki->untrustedAuthority, {.commonName = "Test Code Signing", .organisation = "Test Org"}));
         },
         CodeSignatureError::UntrustedSigner},
        {"self-signed certificate",
         [&](auto const& file) {
             sign(file, codesign::makeAuthority({.commonName = "Self", .organisation = "Test Org"}).value());
         },
         CodeSignatureError::UntrustedSigner},
        {"expired certificate",
         [&](auto const& file) {
             // Offsets are relative to now: valid from 48 hours ago until 24 hours ago, so the
             // certificate has expired.
             sign(file, issued(pki->authority, {.commonName = "Old",
                                                .organisation = "Test Org",
                                                .notBefore = -std::chrono::hours(48),
                                                .notAfter = -std::chrono::hours(24)}));
         },
         CodeSignatureError::UntrustedSigner},
        {"certificate for TLS servers",
         [&](auto const& file) {
             // The issuer is trusted, but the certificate is only for servers, which gives its own
             // error, not UntrustedSigner.
             sign(file, issued(pki->authority, {.commonName = "Server", .extendedKeyUsage = "serverAuth"}));
         },
         CodeSignatureError::NotForCodeSigning},
        {"through an intermediate authority",
         [&](auto const& file) {
             // The leaf chains to the trusted authority only through the intermediate, so the
             // signature has to carry the intermediate too.
             auto intermediate = issued(pki->authority, {.commonName = "Intermediate", .authority = true});
             sign(file, issued(intermediate, {.commonName = "Leaf", .organisation = "Test Org"}));
         },
         {}},
        {"not a signature",
         [&](auto const& file) { fixtures::writeFile(fs::path(file) += ".sig", "garbage"); },
         CodeSignatureError::MalformedSignature},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // A file of its own per case, so no .sig left by an earlier case is picked up.
        const auto file = dir / (std::string("program ") + c.name);
        fixtures::writeFile(file, "#!/bin/sh\nexit 0\n");
        c.prepare(file);
        EXPECT_EQ(validity(file), c.expected);
    }
}

TEST_F(CodeSignature, TheTrustStoreIsASetting)
{
    const auto file = dir / "program";
    fixtures::writeFile(file, "content");
    sign(file, pki->signer);
    ASSERT_EQ(validity(file), std::error_code());

    {
        // Another store: the same signature no longer leads to an anchor.
        fixtures::writeFile(dir / "other-store.pem", pki->untrustedAuthority.certificatePem);
        // The variable is read again on each check: within this block, the same signature now
        // fails. The old value comes back at the closing brace.
        fixtures::ScopedEnv other{"HELMORA_CODE_SIGNING_TRUST_STORE", (dir / "other-store.pem").string()};
        EXPECT_EQ(osapi::codeSigningTrustStore(), dir / "other-store.pem");
        EXPECT_EQ(validity(file), CodeSignatureError::UntrustedSigner);
    }
    {
        fixtures::ScopedEnv missing{"HELMORA_CODE_SIGNING_TRUST_STORE", (dir / "absent.pem").string()};
        // A store file that does not exist gives its own error, distinct from an untrusted signer.
        EXPECT_EQ(validity(file), CodeSignatureError::TrustStoreUnavailable);
    }
}

TEST_F(CodeSignature, MissingCodeAndErrorTexts)
{
    std::error_code error;
    EXPECT_EQ(osapi::createStaticCode(dir / "absent", error), nullptr);
    EXPECT_EQ(error, CodeSignatureError::NotFound);
    // An empty path also yields no code object; the error is not checked here.
    EXPECT_EQ(osapi::createStaticCode("", error), nullptr);

    EXPECT_STREQ(osapi::codeSignatureCategory().name(), "CodeSignature");
    EXPECT_EQ(make_error_code(CodeSignatureError::Unsigned).message(), "code object is not signed");
}

TEST_F(CodeSignature, SigningCertificatesComeLeafFirst)
{
    auto intermediate = issued(pki->authority, {.commonName = "Intermediate", .authority = true});
    auto leaf = issued(intermediate, {.commonName = "Leaf", .organisation = "Test Org"});
    const auto file = dir / "program";
    fixtures::writeFile(file, "content");
    sign(file, leaf);

    std::error_code error;
    auto code = osapi::createStaticCode(file, error);
    ASSERT_TRUE(code);
    std::vector<std::vector<std::uint8_t>> certificates;
    ASSERT_EQ(code->signingCertificates(certificates), std::error_code());
    ASSERT_EQ(certificates.size(), 2u);
    // Leaf first, then the intermediate; the trusted root is not among them, hence two.
    EXPECT_EQ(certificates[0], der(leaf.certificatePem));
    EXPECT_EQ(certificates[1], der(intermediate.certificatePem));

    // Without a signature there are no certificates to read.
    fixtures::writeFile(dir / "bare", "content");
    // The code object is made for the unsigned file, and the certificates read just before must be
    // gone from the vector afterwards.
    EXPECT_EQ(osapi::createStaticCode(dir / "bare", error)->signingCertificates(certificates),
              CodeSignatureError::Unsigned);
    EXPECT_TRUE(certificates.empty());
}

TEST_F(CodeSignature, BundlesAreSignedByTheirManifest)
{
    struct Case {
        const char* name;
        std::function<void(fs::path const&)> change;
        std::error_code expected;
    };
    const std::vector<Case> cases = {
        {"unchanged", [](auto const&) {}, {}},
        {"file changed", [](auto const& b) { fixtures::writeFile(b / "Contents/MacOS/tool", "Program"); },
         CodeSignatureError::Modified},
        {"file added", [](auto const& b) { fixtures::writeFile(b / "Contents/Resources/empty/new", ""); },
         CodeSignatureError::Modified},
        {"file removed", [](auto const& b) { fs::remove(b / "Contents/Resources/strings"); },
         CodeSignatureError::Modified},
        {"file renamed",
         [](auto const& b) { fs::rename(b / "Contents/Resources/strings", b / "Contents/Resources/strings2"); },
         CodeSignatureError::Modified},
        {"symbolic link added",
         [](auto const& b) { fs::create_symlink("/etc/passwd", b / "Contents/Resources/link"); },
         CodeSignatureError::Modified},
        {"manifest edited to match a changed file",
         [](auto const& b) {
             // The manifest is rebuilt to match the changed tool, but the signature covers the old
             // manifest, so the result is still Modified.
             fixtures::writeFile(b / "Contents/MacOS/tool", "Program");
             std::string manifest;
             ASSERT_EQ(osapi::computeBundleManifest(b, manifest), std::error_code());
             fixtures::writeFile(osapi::bundleManifestOf(b), manifest);
         },
         CodeSignatureError::Modified},
        {"signature removed", [](auto const& b) { fs::remove(osapi::signatureFileOf(b)); },
         CodeSignatureError::Unsigned},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        const auto bundle = makeBundle();
        sign(bundle, pki->signer);
        c.change(bundle);
        EXPECT_EQ(validity(bundle), c.expected);
        // The bundle's path is the same in every case, so it is removed for the next makeBundle.
        fs::remove_all(bundle);
    }
}

TEST_F(CodeSignature, BundleManifestListsEveryFileOnce)
{
    const auto bundle = makeBundle();
    sign(bundle, pki->signer);
    EXPECT_EQ(osapi::signatureFileOf(bundle), bundle / "Contents/CodeSignature/manifest.sig");
    EXPECT_EQ(fixtures::readFile(osapi::bundleManifestOf(bundle)),
              // sha256("program") and sha256("texts"), sorted by path; the
              // signature folder itself is not listed.
              "1310ca2c8932dbd118668bd97442558a3e1f546b5e15c69699dfbd6024f548d8 Contents/MacOS/tool\n"
              "a4b992ab42964e5b7112ad2609ec66bcec05b99340bbb063ec00a52af5ea9d3d Contents/Resources/strings\n");

    // A bundle holding anything but folders and files can't be signed.
    fs::create_symlink("tool", bundle / "Contents/MacOS/alias");
    std::string error;
    EXPECT_FALSE(codesign::sign(bundle, pki->signer, error));
    EXPECT_NE(error.find("can't be signed"), std::string::npos) << error;
}
