/*
 * Exercises code-signature validation of files: each test writes a small shell script into a
 * temporary folder, signs it with certificates from a throwaway test PKI, and asks
 * validateFileSecurity, verifySignature or checkSignAuthenticity to judge it. The fixture builds
 * the PKI with the first accepted signer as its organisation, then points the trust-store
 * environment variable at it for the test's lifetime. Assertions check the logged error lines as
 * well as the results, to tell which of the two checks turned a file down. The last test checks
 * the build's own helper executables against the real trust store.
 */
#include "common/util/file_security.h"

#include <functional>

#include <boost/filesystem/path.hpp>
#include <gtest/gtest.h>

#include "logcapture/log_capture.h"
#include "codesign/sign.h"
#include "codesign/test_pki.h"
#include "common/util/encoding.h"
#include "fixtures/temp_dir.h"

using namespace common::util;
namespace fs = std::filesystem;

namespace {

// Accepted signers are wide strings; the first one, narrowed, becomes the organisation of the test
// PKI's signer, so files signed with pki->signer pass the name check.
const std::string kOurs = toString(acceptedSigners().front());

class FileSecurity : public ::testing::Test {
protected:
    // Stops each test before any step dereferences pki when the PKI could not be created.
    void SetUp() override { ASSERT_TRUE(pki) << "cannot make the test certificates"; }

    fs::path program(std::string const& name)
    {
        const auto file = dir / name;
        // Fixed content, so the tampering case can change it after signing.
        fixtures::writeFile(file, "#!/bin/sh\nexit 0\n");
        return file;
    }

    void sign(fs::path const& file, codesign::Identity const& identity)
    {
        std::string error;
        ASSERT_TRUE(codesign::sign(file, identity, error)) << error;
    }

    codesign::Identity signer(std::optional<std::string> organisation)
    {
        // value() throws if issuing fails, so the failure surfaces as a test error rather than as
        // an unsigned file.
        return codesign::issue(pki->authority, {.commonName = "Signer", .organisation = organisation}).value();
    }

    std::size_t linesOf(std::string_view facility)
    {
        std::size_t count = 0;
        // Counts lines of one facility at any level, so a test can require that exactly one check
        // logged.
        for (auto const& line : log.lines())
            count += line.facility == facility;
        return count;
    }

    fixtures::LogCapture log;
    fixtures::TempDir dir;
    // Members initialise in declaration order: dir exists before pki is created inside it, and pki
    // before trust reads its store path; trust falls back to an empty value when creation failed,
    // leaving SetUp to report it.
    std::optional<codesign::TestPki> pki = codesign::TestPki::create(dir.path(), kOurs);
    fixtures::ScopedEnv trust{"HELMORA_CODE_SIGNING_TRUST_STORE", pki ? pki->trustStore.string() : ""};
};

} // namespace

TEST_F(FileSecurity, ValidatesSignatureAndSigner)
{
    struct Case {
        const char* name;
        std::function<void(fs::path const&)> prepare;
        bool valid;
        // The one error line expected, as (logger, start of the text); none when empty.
        std::pair<std::string, std::string> line;
    };
    // Each case prepares a fresh script and states whether it must pass and which check must log.
    // A signature by another organisation is valid yet fails the name check without logging; an
    // untrusted anchor or a changed file fail signature verification; a certificate without an
    // organisation fails the name check with its own message.
    const std::vector<Case> cases = {
        {"signed by us", [&](auto const& f) { sign(f, pki->signer); }, true, {}},
        {"unsigned", [](auto const&) {}, false, {"verifySignature", "Invalid signature, error: "}},
        {"tampered",
         [&](auto const& f) {
             sign(f, pki->signer);
             // Rewriting after signing changes the signed content, so the signature no longer
             // matches it.
             fixtures::writeFile(f, "#!/bin/sh\nexit 1\n");
         },
         false,
         {"verifySignature", "Invalid signature, error: "}},
        {"our name under an untrusted anchor",
         [&](auto const& f) {
             sign(f, codesign::issue(pki->untrustedAuthority, {.commonName = "Signer", .organisation = kOurs}).value());
         },
         false,
         {"verifySignature", "Invalid signature, error: "}},
        {"validly signed by another organisation", [&](auto const& f) { sign(f, signer("Other Org")); }, false, {}},
        {"certificate without an organisation",
         [&](auto const& f) { sign(f, signer(std::nullopt)); },
         false,
         {"checkSignAuthenticity", "Could not get the name of the subject of the certification"}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = program(c.name);
        c.prepare(file);
        // Cleared after preparing, so lines logged while signing or writing are not counted.
        log.clear();
        auto context = validateFileSecurity(boost::filesystem::path(file.string()));
        EXPECT_EQ(context != nullptr, c.valid);
        if (context) {
            EXPECT_TRUE(context->isValid());
            // A returned context must carry a zero system error code.
            EXPECT_EQ(context->error(), std::error_code(0, std::system_category()));
        }
        if (c.line.first.empty()) {
            // An empty expected line means neither check may log, even when the file is turned
            // down.
            EXPECT_EQ(linesOf("verifySignature") + linesOf("checkSignAuthenticity"), 0u);
        } else {
            EXPECT_EQ(linesOf(c.line.first), 1u);
            EXPECT_TRUE(log.has(c.line.first, "error", c.line.second));
        }
    }
}

TEST_F(FileSecurity, PathsThatNameNoCode)
{
    // An empty path cannot become a URL, so validation stops before looking for code.
    EXPECT_EQ(validateFileSecurity(boost::filesystem::path()), nullptr);
    EXPECT_TRUE(log.has("verifySignature", "error", "Could not convert path to CFURLRef"));

    // A missing file fails at the static-code-object stage in both checks, each under its own
    // logger.
    EXPECT_FALSE(checkSignAuthenticity(boost::filesystem::path((dir / "absent").string()), acceptedSigners()));
    EXPECT_TRUE(log.has("checkSignAuthenticity", "error", "Unable to create static code object, error: "));
    EXPECT_EQ(verifySignature(boost::filesystem::path((dir / "absent").string())), nullptr);
    EXPECT_TRUE(log.has("verifySignature", "error", "Unable to create static code object, error: "));

    // No signature, so no certificates to read the signer from.
    EXPECT_FALSE(checkSignAuthenticity(boost::filesystem::path(program("bare").string()), acceptedSigners()));
    EXPECT_TRUE(log.has("checkSignAuthenticity", "error", "Could not find kSecCodeInfoCertificates"));
}

TEST_F(FileSecurity, PathsWithBlanksAndNonAsciiLetters)
{
    // The name mixes blanks, an umlaut and a non-Latin-1 symbol, so the path must reach the
    // platform calls intact.
    const auto file = program("Prögram with blanks €");
    sign(file, pki->signer);
    EXPECT_NE(validateFileSecurity(boost::filesystem::path(file.string())), nullptr);

    // A relative path names a file in the working folder.
    const auto previous = fs::current_path();
    // Switches the working folder for the whole process; EXPECT_NE does not return early, so the
    // restore below still runs.
    fs::current_path(dir.path());
    EXPECT_NE(validateFileSecurity(boost::filesystem::path("Prögram with blanks €")), nullptr);
    fs::current_path(previous);
}

TEST_F(FileSecurity, OrganisationMustMatchExactly)
{
    // Two accepted names show a match against either; the cases rule out case folding, trimming,
    // prefixes and extensions.
    const std::vector<std::wstring> accepted = {L"First Org", L"Second Org"};
    struct Case {
        std::string organisation;
        bool matches;
    };
    for (auto const& [organisation, matches] : std::vector<Case>{{"First Org", true},
                                                                 {"Second Org", true},
                                                                 {"second org", false},
                                                                 {"Second Org ", false},
                                                                 {" Second Org", false},
                                                                 {"Second", false},
                                                                 {"Second Org Extended", false}}) {
        SCOPED_TRACE(organisation);
        const auto file = program("by " + organisation);
        sign(file, signer(organisation));
        // The accepted list is passed in here, independent of acceptedSigners().
        EXPECT_EQ(checkSignAuthenticity(boost::filesystem::path(file.string()), accepted), matches);
    }
}

TEST(OwnExecutables, CarryValidSignaturesOfAnAcceptedSigner)
{
    // The build's trust store and signers, as the program uses them.
    fixtures::ScopedEnv trust{"HELMORA_CODE_SIGNING_TRUST_STORE", std::nullopt};
    // Pins the count of accepted signers, so adding or removing one must update this test.
    ASSERT_EQ(acceptedSigners().size(), 4u);
    for (const char* executable : {CRASHPAD_HANDLER_PATH, LAUNCHCTL_PATH, LAUNCHD_RUNNER_PATH}) {
        SCOPED_TRACE(executable);
        EXPECT_NE(validateFileSecurity(boost::filesystem::path(executable)), nullptr);
    }
}
