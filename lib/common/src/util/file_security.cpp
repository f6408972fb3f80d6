/*
 * Checks that a file is a validly signed code object and that its signing certificate names an
 * accepted organisation. validateFileSecurity first calls verifySignature, which asks osapi's
 * code-signature layer whether the signature is valid. It then calls checkSignAuthenticity, which
 * parses the first certificate with OpenSSL and compares the subject's organisation name with
 * acceptedSigners. Both checks turn the path into an absolute location through codeLocation. Every
 * failure is logged and gives nullptr or false.
 */
#include "common/util/file_security.h"

#include <filesystem>
#include <memory>

#include <boost/filesystem/path.hpp>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include "common/logging/ilogger.h"
#include "common/util/encoding.h"
#include "osapi/code_signature.h"

#ifndef HELMORA_ACCEPTED_SIGNERS
#define HELMORA_ACCEPTED_SIGNERS
#endif

namespace common::util {

namespace {

// The result of a successful verification; it holds no state and reports valid with a zero error
// code.
class FileSecurityContext : public IFileSecurityContext {
public:
    bool isValid() const override { return true; }
    std::error_code error() const override { return {0, std::system_category()}; }
};

// The code object's location as the signature service takes it: an absolute
// path. Empty when there is none.
std::filesystem::path codeLocation(boost::filesystem::path const& file)
{
    std::error_code ec;
    if (file.empty())
        return {};
    // absolute() resolves a relative path against the current working directory; on failure the
    // empty result makes callers log kNoLocation.
    auto location = std::filesystem::absolute(std::filesystem::path(file.native()), ec);
    return ec ? std::filesystem::path() : location;
}

constexpr const char* kNoLocation = "Could not convert path to CFURLRef";

} // namespace

std::unique_ptr<IFileSecurityContext> verifySignature(boost::filesystem::path const& file)
{
    FmtLogger logger("verifySignature");
    const auto location = codeLocation(file);
    if (location.empty()) {
        logger.error("{}", kNoLocation);
        return nullptr;
    }
    std::error_code error;
    const auto code = osapi::createStaticCode(location, error);
    if (!code) {
        logger.error("Unable to create static code object, error: {}", error.message());
        return nullptr;
    }
    // A non-zero error code here means the signature did not verify.
    if (auto invalid = code->checkValidity()) {
        logger.error("Invalid signature, error: {}", invalid.message());
        return nullptr;
    }
    return std::make_unique<FileSecurityContext>();
}

bool checkSignAuthenticity(boost::filesystem::path const& file, std::vector<std::wstring> const& acceptedOrganisations)
{
    const auto logger = ILogger::create("checkSignAuthenticity");
    const auto location = codeLocation(file);
    if (location.empty()) {
        logger->error("%s", kNoLocation);
        return false;
    }
    std::error_code error;
    const auto code = osapi::createStaticCode(location, error);
    if (!code) {
        logger->error("Unable to create static code object, error: %s", error.message().c_str());
        return false;
    }
    std::vector<std::vector<std::uint8_t>> certificates;
    error = code->signingCertificates(certificates);
    // The unsigned case is only logged differently; like any other error, it rejects the file.
    if (error == osapi::CodeSignatureError::Unsigned) {
        logger->error("Could not find kSecCodeInfoCertificates");
        return false;
    }
    if (error) {
        logger->error("Unable to retrieve code signature information, error: %s", error.message().c_str());
        return false;
    }
    if (certificates.empty() || certificates.front().empty()) {
        logger->error("Could not find cert.");
        return false;
    }

    // The leaf, the certificate that made the signature, comes first.
    auto const& der = certificates.front();
    // The memory BIO reads straight from der's buffer, which stays alive until the function
    // returns.
    const std::unique_ptr<BIO, decltype(&BIO_free)> stream(BIO_new_mem_buf(der.data(), static_cast<int>(der.size())),
                                                          &BIO_free);
    if (!stream) {
        logger->error("Could not initialize BIO object");
        return false;
    }
    const std::unique_ptr<X509, decltype(&X509_free)> certificate(d2i_X509_bio(stream.get(), nullptr), &X509_free);
    if (!certificate) {
        // Drops the error OpenSSL queued for the failed parse, so later OpenSSL calls on this
        // thread do not see it.
        ERR_clear_error();
        logger->error("Could not initialize X509 object");
        return false;
    }
    char organisation[512];
    const int length =
        X509_NAME_get_text_by_NID(X509_get_subject_name(certificate.get()), NID_organizationName, organisation,
                                  sizeof organisation);
    // A negative length means the subject has no organisation entry.
    if (length < 0) {
        logger->error("Could not get the name of the subject of the certification");
        return false;
    }

    // Bytes that are no UTF-8 would be dropped by the conversion and could
    // make a different name look like an accepted one: such a name matches
    // nothing.
    const std::string utf8(organisation, static_cast<std::size_t>(length));
    const std::wstring name = toWideString(utf8);
    if (toString(name) != utf8)
        return false;
    // Exact wide-string equality, so case and spacing matter; an empty accepted list rejects every
    // file.
    for (auto const& accepted : acceptedOrganisations) {
        if (name == accepted)
            return true;
    }
    return false;
}

// Authenticity is checked only after the signature is valid, and the context from the first step
// is returned only when both pass.
std::unique_ptr<IFileSecurityContext> validateFileSecurity(boost::filesystem::path const& file)
{
    auto context = verifySignature(file);
    if (!context)
        return nullptr;
    if (!checkSignAuthenticity(file, acceptedSigners()))
        return nullptr;
    return context;
}

std::vector<std::wstring> acceptedSigners()
{
    // Expands the build-time macro into the initializer list; when the build does not set it, the
    // empty definition above gives an empty list.
    return {HELMORA_ACCEPTED_SIGNERS};
}

} // namespace common::util
