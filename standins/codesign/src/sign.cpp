/*
 * Makes a detached CMS signature in DER for a file or a folder and writes it to the path
 * osapi::signatureFileOf gives. For a folder, the manifest from osapi::computeBundleManifest is
 * first written to osapi::bundleManifestOf, and those manifest bytes are what gets signed. The
 * signer's certificate, key and chain are parsed from the identity's PEM on every call.
 */
#include "codesign/sign.h"

#include <system_error>

#include "openssl_handles.h"
#include "osapi/code_signature.h"

namespace codesign {

namespace {

// Takes the earliest error on OpenSSL's queue and then clears the queue, so the next report
// doesn't show an error left over from this one.
std::string openSslError(std::string const& what)
{
    char text[256] = "";
    ERR_error_string_n(ERR_get_error(), text, sizeof text);
    ERR_clear_error();
    return what + ": " + text;
}

} // namespace

bool sign(std::filesystem::path const& code, Identity const& signer, std::string& error)
{
    CertificatePtr certificate = readCertificate(signer.certificatePem);
    KeyPtr key = readPrivateKey(signer.privateKeyPem);
    CertificatesPtr chain(sk_X509_new_null());
    if (!certificate || !key || !chain) {
        error = "the signing identity can't be read";
        return false;
    }
    for (auto const& pem : signer.chainPem) {
        CertificatePtr link = readCertificate(pem);
        if (!link || !sk_X509_push(chain.get(), link.get())) {
            error = "the signing identity's chain can't be read";
            return false;
        }
        // Ownership passes to the stack only after a successful push. If the push fails, `link`
        // still owns the certificate and frees it.
        link.release(); // the stack owns it now
    }

    std::error_code ec;
    BioPtr content;
    std::string manifest;
    // If the folder check fails, the path is treated as a file, and BIO_new_file then reports the
    // failure below.
    if (std::filesystem::is_directory(code, ec)) {
        if (auto manifestError = osapi::computeBundleManifest(code, manifest)) {
            error = code.string() + ": " + manifestError.message();
            return false;
        }
        const auto manifestFile = osapi::bundleManifestOf(code);
        std::filesystem::create_directories(manifestFile.parent_path(), ec);
        if (ec) {
            error = manifestFile.parent_path().string() + ": " + ec.message();
            return false;
        }
        // The manifest file is replaced before signing, so it matches the bytes that the signature
        // covers.
        if (!replaceFile(manifestFile, manifest, 0644, error))
            return false;
        // The memory BIO points into `manifest`, which stays alive until the end of the function.
        content.reset(BIO_new_mem_buf(manifest.data(), static_cast<int>(manifest.size())));
    } else {
        content.reset(BIO_new_file(code.c_str(), "rb"));
    }
    if (!content) {
        error = openSslError(code.string());
        return false;
    }

    // CMS_BINARY signs the bytes without converting line endings, and CMS_DETACHED leaves the
    // content out of the signature. The chain certificates go into the signature.
    CmsPtr cms(CMS_sign(certificate.get(), key.get(), chain.get(), content.get(), CMS_BINARY | CMS_DETACHED));
    if (!cms) {
        error = openSslError("signing " + code.string());
        return false;
    }
    BioPtr output(BIO_new(BIO_s_mem()));
    if (!output || i2d_CMS_bio(output.get(), cms.get()) != 1) {
        error = openSslError("encoding the signature of " + code.string());
        return false;
    }
    char* data = nullptr;
    const long size = BIO_get_mem_data(output.get(), &data);
    // The DER bytes are copied out of the memory BIO and replace the signature file, with the same
    // temporary-file-then-rename step as the manifest.
    return replaceFile(osapi::signatureFileOf(code), std::string(data, static_cast<std::size_t>(size)), 0644, error);
}

} // namespace codesign
