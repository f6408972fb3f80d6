// The build's signing tool.
//
//   helmora-codesign make-identity <folder> <organisation>
//       makes a certificate authority and a code-signing identity issued by
//       it, both for <organisation>, and writes build-ca.pem, signer.pem and
//       signer-key.pem into <folder>; the authority's key is not kept.
//   helmora-codesign sign <certificate.pem> <key.pem> <path>...
//       signs each file or bundle folder.
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "codesign/identity.h"
#include "codesign/sign.h"

namespace {

int usage()
{
    std::cerr << "usage: helmora-codesign make-identity <folder> <organisation>\n"
                 "       helmora-codesign sign <certificate.pem> <key.pem> <path>...\n";
    // Returns 64, the conventional exit status for a command-line usage error.
    return 64;
}

int makeIdentity(std::filesystem::path const& folder, std::string const& organisation)
{
    std::error_code ec;
    // The error from making the folder stays in ec and is checked only after the authority and
    // signer are made. A folder that cannot be made therefore gives the same message and exit 1
    // before anything is written.
    std::filesystem::create_directories(folder, ec);
    auto authority = codesign::makeAuthority(
        {.commonName = organisation + " Build CA", .organisation = organisation, .authority = true});
    // The signer is issued only when the authority was made; otherwise it stays empty, and the one
    // check below covers both failures. The authority lives only in memory, so its key is gone
    // when this function returns.
    auto signer = authority ? codesign::issue(*authority, {.commonName = organisation + " Code Signing",
                                                           .organisation = organisation})
                            : std::nullopt;
    if (ec || !signer) {
        std::cerr << "helmora-codesign: can't make the signing identity in " << folder << '\n';
        return 1;
    }
    std::string error;
    // The CA certificate is written first, with mode 0644. Because || short-circuits,
    // writeIdentity runs only if that write worked; if writeIdentity then fails, build-ca.pem is
    // already in place.
    if (!codesign::replaceFile(folder / "build-ca.pem", authority->certificatePem, 0644, error) ||
        !codesign::writeIdentity(*signer, folder / "signer.pem", folder / "signer-key.pem", error)) {
        std::cerr << "helmora-codesign: " << error << '\n';
        return 1;
    }
    return 0;
}

int sign(std::filesystem::path const& certificate, std::filesystem::path const& key,
         std::vector<std::filesystem::path> const& paths)
{
    std::string error;
    // The identity is read once and reused for every path.
    const auto identity = codesign::readIdentity(certificate, key, error);
    if (!identity) {
        std::cerr << "helmora-codesign: " << error << '\n';
        return 1;
    }
    // Signing stops at the first failure: earlier paths stay signed and later ones are not
    // touched.
    for (auto const& path : paths) {
        if (!codesign::sign(path, *identity, error)) {
            std::cerr << "helmora-codesign: " << error << '\n';
            return 1;
        }
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    // The argument count must match exactly, so make-identity with extra arguments falls through
    // to the usage text.
    if (arguments.size() == 3 && arguments[0] == "make-identity")
        return makeIdentity(arguments[1], arguments[2]);
    // sign needs at least one path after the certificate and key.
    if (arguments.size() >= 4 && arguments[0] == "sign")
        return sign(arguments[1], arguments[2], {arguments.begin() + 3, arguments.end()});
    return usage();
}
