#pragma once
// What the agent's download tests share (its self-update and its migration):
// files served by the local backend over TLS, and bundles signed under a
// throwaway certificate authority that the test trusts while it lives.

#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "backend/server.h"
#include "codesign/sign.h"
#include "codesign/test_pki.h"
#include "common/util/encoding.h"
#include "common/util/file_security.h"
#include "fixtures/temp_dir.h"

namespace corvale::unattended::testing {

// Serves `bytes` as the file `name` at a path of its own; its https address.
inline std::string serveFile(backend::Server& server, std::string const& bytes, std::string const& name)
{
    static int served = 0;
    std::string const path = "/downloads/" + std::to_string(++served);
    backend::Reply reply{.body = bytes};
    reply.headers.set("Content-Disposition", "attachment; filename=" + name);
    server.route("GET", path, reply);
    return server.tlsUrl(path);
}

// A certificate authority made in `work` (made when missing) and trusted for
// code signatures while this lives, and signing under it or under one nobody
// trusts.
class TestSigning {
public:
    explicit TestSigning(std::filesystem::path const& work)
        : pki_(codesign::TestPki::create(made(work), organisation()))
    {
    }

    bool ready() const { return pki_.has_value(); }

    // Signs `code` (a file or a bundle folder) as an accepted signer.
    void sign(std::filesystem::path const& code) const
    {
        std::string error;
        EXPECT_TRUE(pki_ && codesign::sign(code, pki_->signer, error)) << error;
    }

    // Signs `code` with the accepted signer's name under an authority that
    // no trust store holds.
    void signUntrusted(std::filesystem::path const& code) const
    {
        std::string error;
        auto const signer = pki_ ? codesign::issue(pki_->untrustedAuthority,
                                                   {.commonName = "Untrusted", .organisation = organisation()})
                                 : std::nullopt;
        EXPECT_TRUE(signer && codesign::sign(code, *signer, error)) << error;
    }

private:
    static std::filesystem::path const& made(std::filesystem::path const& folder)
    {
        std::filesystem::create_directories(folder);
        return folder;
    }
    static std::string organisation() { return common::util::toString(common::util::acceptedSigners().front()); }

    std::optional<codesign::TestPki> pki_;
    ::fixtures::ScopedEnv trust_{"HELMORA_CODE_SIGNING_TRUST_STORE", pki_ ? pki_->trustStore.string() : ""};
};

} // namespace corvale::unattended::testing
