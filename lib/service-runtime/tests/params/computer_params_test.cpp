// Machine facts: the host id and the interface language.
#include <gtest/gtest.h>

#include "service-runtime/params/computer_params.h"
#include "service-runtime/params/params.h"
#include "logcapture/log_capture.h"
#include "osapi/machine_identity.h"
#include "osapi/preferred_languages.h"

using namespace common;
using Level = IParams::AccessLevel;

namespace {

class FixedMachine final : public osapi::IMachineIdentity {
public:
    explicit FixedMachine(std::string serial) : serial_(std::move(serial)) {}
    std::string platformSerialNumber() const override { return serial_; }

private:
    std::string serial_;
};

class FixedLanguages final : public osapi::IPreferredLanguages {
public:
    explicit FixedLanguages(std::vector<std::string> languages) : languages_(std::move(languages)) {}
    std::vector<std::string> preferredLanguages() const override { return languages_; }

private:
    std::vector<std::string> languages_;
};

} // namespace

TEST(ComputerParams, HostIdIsTheLowercaseHexMd5OfTheSerial)
{
    // Each serial's expected HostId is its MD5 digest in lowercase hex; the static helper and the
    // layer's HostId value must agree.
    const std::pair<const char*, const char*> cases[] = {
        {"C02XK1ABJG5H", "d8e1192f7c91e9a9b22bccc8b3a56b81"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
    };
    for (auto const& [serial, digest] : cases) {
        const FixedMachine machine(serial);
        EXPECT_EQ(ComputerParams::getEncryptionHostId(machine), digest);
        const ComputerParams layer(machine);
        EXPECT_EQ(layer.getValue("HostId", ""), digest);
    }
}

TEST(ComputerParams, MissingSerialGivesAnEmptyHostIdThatLowerLayersFill)
{
    fixtures::LogCapture log;
    const FixedMachine noSerial("");
    // With an empty serial the layer still lists HostId, but with an empty value, and the digest
    // helper logs exactly one warning.
    auto layer = std::make_unique<ComputerParams>(noSerial);
    EXPECT_TRUE(layer->hasValue("HostId"));
    EXPECT_EQ(layer->getValue("HostId", "x"), "");
    EXPECT_EQ(log.count("calculateMD5Digest", "warning", "calculateMD5Digest called with empty arguments"), 1u);

    Params params;
    // With the empty-serial layer at priority 1 and a layer built from "abc" at priority 0, the
    // stack answers with the "abc" digest rather than the empty string.
    params.addLayer(std::move(layer), 1, false);
    // WritableInMemoryParams also takes a machine identity and holds a HostId of its own.
    params.addLayer(std::make_unique<WritableInMemoryParams>(FixedMachine("abc")), 0, false);
    EXPECT_EQ(params.getValue("HostId", ""), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(ComputerParams, FactsLayerIsReadOnlyAndListsOnlyTheHostId)
{
    ComputerParams layer(FixedMachine("abc"));
    // The facts layer reports itself read-only and refuses to remove HostId.
    EXPECT_EQ(layer.accessLevel(), Level::ReadOnly);
    EXPECT_FALSE(layer.removeValue("HostId"));
    EXPECT_TRUE(layer.setValue("Other", "x", false)); // never called by the stack on a read-only layer
    EXPECT_EQ(layer.getKeys(), std::set<std::string>{"HostId"});

    Params params;
    params.addLayer(std::make_unique<ComputerParams>(FixedMachine("abc")), 1, false);
    // Through Params the write is refused and the key stays absent.
    EXPECT_FALSE(params.setValue("Other", "x", false));
    EXPECT_FALSE(params.hasValue("Other"));
}

TEST(ComputerParams, InMemoryLayerTakesWritesAndRemovalsAndListsThem)
{
    Params params;
    // The in-memory layer starts with HostId from the machine and accepts new keys through the
    // stack.
    params.addLayer(std::make_unique<WritableInMemoryParams>(FixedMachine("abc")), 1, false);
    EXPECT_TRUE(params.setValue("Lang", "de", false));
    EXPECT_EQ(params.getValue("Lang", ""), "de");
    EXPECT_EQ(params.getKeys(), (std::set<std::string>{"HostId", "Lang"}));
    EXPECT_TRUE(params.removeValue("Lang"));
    // Removing a key this layer never had still returns true.
    EXPECT_TRUE(params.removeValue("NeverThere"));
    EXPECT_FALSE(params.hasValue("Lang"));
    EXPECT_EQ(params.getKeys(), std::set<std::string>{"HostId"});
}

TEST(ComputerParams, InterfaceLanguageFromTheFirstPreferredLanguage)
{
    // Only the first preferred language counts: it is matched case-insensitively against the
    // approved ids. zh-Hant-TW and zh-TW both give zh-tw, zh-Hans-CN gives zh, and Portuguese is
    // approved only as pt-BR. Anything unapproved, empty or missing falls back to en.
    const std::pair<std::vector<std::string>, const char*> cases[] = {
        {{"en-US"}, "en"},     {{"pt-BR"}, "pt-br"},       {{"pt-PT"}, "en"},       {{"zh-Hant-TW"}, "zh-tw"},
        {{"zh-TW"}, "zh-tw"},  {{"zh-Hans-CN"}, "zh"},     {{"de"}, "de"},          {{"el-GR"}, "el"},
        {{"FR-ca"}, "fr"},     {{"ja-JP", "de"}, "ja"},    {{"sv-SE", "de"}, "en"}, {{}, "en"},
        {{""}, "en"},          {{"x"}, "en"},
    };
    for (auto const& [languages, expected] : cases)
        EXPECT_EQ(ComputerParams::getCurrentLocale(FixedLanguages(languages)), expected)
            << ::testing::PrintToString(languages);
}

TEST(ComputerParams, ApprovedLanguagesAreExactLowercaseIds)
{
    // Thirteen ids are matched exactly, with no case folding, trimming or prefix matching, so
    // "pt", "pt-BR" and "en " are all rejected.
    EXPECT_EQ(ComputerParams::approvedLanguages().size(), 13u);
    for (const char* id : {"en", "fr", "es", "de", "it", "pt-br", "nl", "ja", "ko", "zh-tw", "th", "zh", "el"})
        EXPECT_TRUE(ComputerParams::isLanguageApproved(id)) << id;
    for (const char* id : {"EN", "pt", "pt-BR", "en ", "", "zh-cn"})
        EXPECT_FALSE(ComputerParams::isLanguageApproved(id)) << id;
}
