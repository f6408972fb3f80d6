/*
 * Wraps OpenSSL objects in std::unique_ptr with their matching free functions, and parses a single
 * PEM certificate or private key from a string. Both read helpers clear OpenSSL's error queue
 * whatever the outcome, so a failed parse leaves no stale error for later reports.
 */
#pragma once
// Owning handles for the OpenSSL objects this library uses.

#include <memory>
#include <string>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace codesign {

// Takes the free function as a template argument, so each handle type is a distinct unique_ptr
// type and holds no deleter state.
template <class T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* handle) const { Free(handle); }
};
template <class T, void (*Free)(T*)>
using Owned = std::unique_ptr<T, Deleter<T, Free>>;

// Frees every certificate in the stack, then the stack itself.
inline void freeCertificates(STACK_OF(X509) * certificates)
{
    sk_X509_pop_free(certificates, X509_free);
}

using BioPtr = Owned<BIO, BIO_free_all>;
using KeyPtr = Owned<EVP_PKEY, EVP_PKEY_free>;
using CertificatePtr = Owned<X509, X509_free>;
using CertificatesPtr = Owned<STACK_OF(X509), freeCertificates>;
using ExtensionPtr = Owned<X509_EXTENSION, X509_EXTENSION_free>;
using NumberPtr = Owned<BIGNUM, BN_free>;
using CmsPtr = Owned<CMS_ContentInfo, CMS_ContentInfo_free>;

// Reads only the first certificate in `pem` and returns null for empty or malformed text.
inline CertificatePtr readCertificate(std::string const& pem)
{
    BioPtr input(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    CertificatePtr certificate(input ? PEM_read_bio_X509(input.get(), nullptr, nullptr, nullptr) : nullptr);
    ERR_clear_error();
    return certificate;
}

// Unencrypted keys only: no password callback or password is passed.
inline KeyPtr readPrivateKey(std::string const& pem)
{
    BioPtr input(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    KeyPtr key(input ? PEM_read_bio_PrivateKey(input.get(), nullptr, nullptr, nullptr) : nullptr);
    ERR_clear_error();
    return key;
}

} // namespace codesign
