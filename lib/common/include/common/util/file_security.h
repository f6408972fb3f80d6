#pragma once
// Is a program on disk ours? Before the system starts one of its child
// executables, or runs a program it downloaded, it checks that the file's code
// signature is valid and that the signing certificate was issued to one of
// the accepted signers.
//
// The signature rules (what is signed, the trust store) are those of
// osapi/code_signature.h. Use validateFileSecurity(): the two checks it runs
// mean something only together, since checkSignAuthenticity() reads the
// signer's name whether or not the certificate is trusted.

#include <memory>
#include <string>
#include <system_error>
#include <vector>

namespace boost::filesystem {
class path;
}

namespace common::util {

// The result of a successful check; a check that fails gives none.
class IFileSecurityContext {
public:
    virtual ~IFileSecurityContext() = default;

    virtual bool isValid() const = 0;
    virtual std::error_code error() const = 0;
};

// The file's signature is valid and was made by an accepted signer; null
// otherwise. A file validly signed by somebody else is not logged here: the
// caller reports it.
std::unique_ptr<IFileSecurityContext> validateFileSecurity(boost::filesystem::path const& file);

// The file's signature is intact and chains up to a trusted anchor; null
// otherwise, with the reason logged (logger "verifySignature").
std::unique_ptr<IFileSecurityContext> verifySignature(boost::filesystem::path const& file);

// The organisation ("O") in the subject of the certificate that signed the
// file equals one of `acceptedOrganisations` exactly (case and blanks count).
// Failures to read it are logged (logger "checkSignAuthenticity").
bool checkSignAuthenticity(boost::filesystem::path const& file, std::vector<std::wstring> const& acceptedOrganisations);

// The accepted signers, in order: the maker's company name with and without
// its legal suffix, then the two legal names of its parent company. A build
// setting (HELMORA_CODE_SIGNING_ORGANISATIONS); the build's own signing
// certificate names the first.
std::vector<std::wstring> acceptedSigners();

} // namespace common::util
