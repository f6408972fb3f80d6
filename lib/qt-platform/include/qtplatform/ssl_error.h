#pragma once
// TLS error codes as the network platform's interfaces speak them: callers
// name the errors they tolerate (IHttpQuery::ignoreSslErrors) and receive the
// errors that failed a handshake in these codes. The values are those of the
// Qt TLS layer's errors, one to one.

namespace SslError {

enum ErrorCode : int {
    UnspecifiedError = -1,
    NoError = 0,
    UnableToGetIssuerCertificate = 1,
    UnableToDecryptCertificateSignature = 2,
    UnableToDecodeIssuerPublicKey = 3,
    CertificateSignatureFailed = 4,
    CertificateNotYetValid = 5,
    CertificateExpired = 6,
    InvalidNotBeforeField = 7,
    InvalidNotAfterField = 8,
    SelfSignedCertificate = 9,
    SelfSignedCertificateInChain = 10,
    UnableToGetLocalIssuerCertificate = 11,
    UnableToVerifyFirstCertificate = 12,
    CertificateRevoked = 13,
    InvalidCaCertificate = 14,
    PathLengthExceeded = 15,
    InvalidPurpose = 16,
    CertificateUntrusted = 17,
    CertificateRejected = 18,
    SubjectIssuerMismatch = 19,
    AuthorityIssuerSerialNumberMismatch = 20,
    NoPeerCertificate = 21,
    HostNameMismatch = 22,
    NoSslSupport = 23,
    CertificateBlacklisted = 24,
    CertificateStatusUnknown = 25,
    OcspNoResponseFound = 26,
    OcspMalformedRequest = 27,
    OcspMalformedResponse = 28,
    OcspInternalError = 29,
    OcspTryLater = 30,
    OcspSigRequired = 31,
    OcspUnauthorized = 32,
    OcspResponseCannotBeTrusted = 33,
    OcspResponseCertIdUnknown = 34,
    OcspResponseExpired = 35,
    OcspStatusUnknown = 36,
};

} // namespace SslError
