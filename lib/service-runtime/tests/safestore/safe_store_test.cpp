// The encrypted safe store inside the parameter "Encrypted".
#include "service-runtime/safestore/safe_store.h"

#include <openssl/evp.h>

#include <gtest/gtest.h>

#include "logcapture/log_capture.h"
#include "map_layer.h"

namespace {

using common::ISafeStore;
using Level = common::IParams::AccessLevel;

// The store and independentlyEncrypted both take these two strings as inputs. The fixed vector
// below was computed from them, so changing either one breaks that test.
const std::string kHostId = "C02XK0AAJG5J-HOST";
const std::string kSalt = "r4nd0mS4ltT3xt16";

// Copies the characters one byte each, which is the form ISafeStore::create takes its host id and
// salt in.
std::vector<unsigned char> bytes(std::string const& text)
{
    return {text.begin(), text.end()};
}

// The store's format computed here without the store's code: key and IV by
// the key-derivation rule written out with plain SHA-1, then AES-256-CBC
// under them and Base64.
std::string independentlyEncrypted(std::string const& plain, std::string const& keyMaterial, std::string const& saltText)
{
    // Folds salt text of any length into eight bytes by XOR at position i mod 8. With the 16-byte
    // kSalt, byte 0 becomes salt[0] ^ salt[8], so swapping the two halves yields the same eight
    // bytes.
    unsigned char salt[8] = {};
    for (std::size_t i = 0; i < saltText.size(); ++i)
        salt[i % 8] ^= static_cast<unsigned char>(saltText[i]);

    // Each pass hashes the previous pass's result, the key material and the folded salt, then
    // rehashes the 20-byte SHA-1 digest four more times. Three passes give 60 bytes: the first 32
    // are the AES-256 key and the next 16 are the IV.
    std::string derived, previous;
    while (derived.size() < 48) {
        std::string block = previous + keyMaterial + std::string(reinterpret_cast<char*>(salt), 8);
        for (int round = 0; round < 5; ++round) {
            unsigned char digest[EVP_MAX_MD_SIZE];
            unsigned int length = 0;
            EVP_Digest(block.data(), block.size(), digest, &length, EVP_sha1(), nullptr);
            block.assign(reinterpret_cast<char*>(digest), length);
        }
        derived += block;
        previous = block;
    }
    const auto* key = reinterpret_cast<unsigned char const*>(derived.data());

    // CBC padding adds 1 to 16 bytes, so the plain size plus 32 leaves room for both the update
    // and the final output.
    std::vector<unsigned char> cipher(plain.size() + 32);
    int updated = 0, finished = 0;
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(context, EVP_aes_256_cbc(), nullptr, key, key + 32);
    EVP_EncryptUpdate(context, cipher.data(), &updated, reinterpret_cast<unsigned char const*>(plain.data()),
                      static_cast<int>(plain.size()));
    EVP_EncryptFinal_ex(context, cipher.data() + updated, &finished);
    EVP_CIPHER_CTX_free(context);

    // EVP_EncodeBlock writes four characters per three input bytes, rounded up, plus a terminating
    // NUL, hence the extra one. For example, 64 cipher bytes need 4 * 22 = 88 characters in a
    // buffer of 89, and the resize then drops the NUL using the returned length.
    std::string text(4 * ((updated + finished + 2) / 3) + 1, '\0');
    const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), cipher.data(),
                                       updated + finished);
    text.resize(static_cast<std::size_t>(length));
    return text;
}

// Each test gets a fresh read-write map holding the "Encrypted" text, plus a log capture. open
// builds a new store over that same map, so two opens act like two processes sharing the stored
// parameters.
class SafeStoreTest : public ::testing::Test {
protected:
    std::unique_ptr<ISafeStore> open(std::string const& salt = kSalt)
    {
        return ISafeStore::create(params_, bytes(kHostId), bytes(salt));
    }
    std::string encrypted() const { return params_.getValue("Encrypted", ""); }
    void setEncrypted(std::string const& text) { params_.setValue("Encrypted", text, false); }

    MapLayer params_{Level::ReadWrite};
    fixtures::LogCapture log_;
};

TEST_F(SafeStoreTest, WritesTheFixedFormat)
{
    const std::string plain = "{\"CredentialsStored\":\"1\",\"Password\":\"p\xC3\xA4ssw\xC3\xB6rd\"}";
    // Computed apart from this program with Python's hashlib and the openssl tool.
    const std::string vector =
        "6f8mopsFz7GtQkvEdjj4AA2zEZj5xWWUghWdnlOJzaKFJryCFkQhFFCvOgEA7ZVvDkEwuUSx3QCb2cp7BSefew==";
    // The helper is checked against the outside vector first, so a later mismatch points at the
    // store and not at the helper.
    ASSERT_EQ(independentlyEncrypted(plain, kHostId, kSalt), vector);

    // Password is set before CredentialsStored, yet the vector's plaintext lists CredentialsStored
    // first: the store writes its members sorted by key, not in insertion order.
    auto store = open();
    ASSERT_TRUE(store->setValue("Password", "p\xC3\xA4ssw\xC3\xB6rd", false));
    ASSERT_TRUE(store->setValue("CredentialsStored", "1", false));
    EXPECT_EQ(encrypted(), vector);

    // Another process with the same inputs reads it.
    params_.setValue("Encrypted", vector, false);
    EXPECT_EQ(open()->getValue("Password", ""), "p\xC3\xA4ssw\xC3\xB6rd");
    EXPECT_EQ(open()->getKeys(), (std::set<std::string>{"CredentialsStored", "Password"}));
    // Searches every captured log line for part of the password, checking that neither writing nor
    // reading logs a value.
    EXPECT_EQ(loggedText(log_).find("ssw"), std::string::npos) << loggedText(log_);
}

TEST_F(SafeStoreTest, TheSameContentGivesTheSameText)
{
    auto store = open();
    ASSERT_TRUE(store->setValue("a", "1", false));
    ASSERT_TRUE(store->setValue("b", "2", false));
    const auto first = encrypted();

    store->clear();
    ASSERT_TRUE(store->setValue("b", "2", false));
    ASSERT_TRUE(store->setValue("a", "1", false));
    // The key and IV depend only on the host id and salt, and members are written sorted, so equal
    // contents yield identical ciphertext. Setting a value the store already holds also leaves the
    // text unchanged.
    EXPECT_EQ(encrypted(), first);
    ASSERT_TRUE(store->setValue("a", "1", false));
    EXPECT_EQ(encrypted(), first);
}

TEST_F(SafeStoreTest, AFreshStoreIsEmpty)
{
    auto store = open();
    EXPECT_EQ(store->getValue("k", "default"), "default");
    EXPECT_FALSE(store->hasValue("k"));
    EXPECT_TRUE(store->getKeys().empty());
    EXPECT_FALSE(store->removeValue("k"));
    // Each of the four calls reloads the stored text, so the absent parameter logs "SafeStore is
    // empty" four times, and none of the calls creates the parameter.
    EXPECT_EQ(log_.count("loadStore", "info", "SafeStore is empty"), 4u);
    EXPECT_FALSE(params_.hasValue("Encrypted"));
    EXPECT_EQ(store->accessLevel(), Level::ReadWrite);
}

TEST_F(SafeStoreTest, ItsTextForTheLogShowsNoValue)
{
    auto store = open();
    ASSERT_TRUE(store->setValue("CredentialsStored", "1", false));
    ASSERT_TRUE(store->setValue("AutoLogonUser", "alice", false));
    // Keys come out sorted, one per line, with each value replaced by "$$$", so the text can go to
    // a log.
    EXPECT_EQ(store->toString(), "AutoLogonUser: $$$\nCredentialsStored: $$$\n");
}

TEST_F(SafeStoreTest, EmptyValuesAreValues)
{
    auto store = open();
    // An empty string is stored as a real value, so getValue returns it instead of the default and
    // hasValue is true.
    ASSERT_TRUE(store->setValue("k", "", false));
    EXPECT_EQ(store->getValue("k", "default"), "");
    EXPECT_TRUE(store->hasValue("k"));
}

TEST_F(SafeStoreTest, RemovingAndClearing)
{
    auto store = open();
    ASSERT_TRUE(store->setValue("k", "v", false));
    const auto withK = encrypted();
    // Removing a missing key returns false and leaves the stored text as it was.
    EXPECT_FALSE(store->removeValue("absent"));
    EXPECT_EQ(encrypted(), withK);

    EXPECT_TRUE(store->removeValue("k"));
    const auto emptyObject = independentlyEncrypted("{}", kHostId, kSalt);
    // Removing the last key stores an encrypted empty object rather than deleting the parameter,
    // and clear below ends in the same text.
    EXPECT_EQ(encrypted(), emptyObject);

    ASSERT_TRUE(store->setValue("k", "v", false));
    store->clear();
    EXPECT_EQ(encrypted(), emptyObject);
    log_.clear();
    EXPECT_TRUE(store->getKeys().empty());
    // An absent parameter logs "SafeStore is empty", but an encrypted empty object loads without
    // any log line at all.
    EXPECT_TRUE(log_.lines().empty()) << "an empty object is a readable store";
}

TEST_F(SafeStoreTest, OnlyTheSameSaltAfterFoldingOpensTheStore)
{
    struct Case {
        const char* salt;
        bool opens;
    };
    // Bytes at i and i+8 swapped fold to the same eight bytes.
    const Case cases[] = {{"r4nd0mS4ltT3xt16", true}, {"ltT3xt16r4nd0mS4", true}, {"r4nd0mS4ltT3xt17", false},
                          {"", false}};
    for (auto const& c : cases) {
        // Resetting the parameter to empty text gives the kSalt store a fresh start in each case.
        setEncrypted("");
        ASSERT_TRUE(open()->setValue("k", "v", false));
        auto other = open(c.salt);
        // Changing the last character of the salt alters folded byte 15 mod 8 = 7, so that store
        // reads only defaults.
        EXPECT_EQ(other->getValue("k", "default"), c.opens ? "v" : "default") << c.salt;
        EXPECT_EQ(other->hasValue("k"), c.opens) << c.salt;
        if (c.opens)
            continue;
        // A write replaces what could not be read.
        ASSERT_TRUE(other->setValue("n", "w", false));
        // After the write only the new key is left, and the original salt can no longer read "k"
        // because the text is now encrypted under the other salt.
        EXPECT_EQ(other->getKeys(), std::set<std::string>{"n"}) << c.salt;
        EXPECT_EQ(open()->getValue("k", "default"), "default") << c.salt;
    }
}

TEST_F(SafeStoreTest, AnEmptySaltAndAnEmptyHostIdStillEncrypt)
{
    // An empty host id and salt still give a working key: the helper derives the same ciphertext
    // from the same empty inputs, and a second store built from them reads the value back.
    auto store = ISafeStore::create(params_, {}, {});
    ASSERT_TRUE(store->setValue("k", "v", false));
    EXPECT_EQ(encrypted(), independentlyEncrypted("{\"k\":\"v\"}", "", ""));
    EXPECT_EQ(ISafeStore::create(params_, {}, {})->getValue("k", ""), "v");
}

TEST_F(SafeStoreTest, UnreadableContentReadsAsEmptyWithoutShowingIt)
{
    struct Case {
        const char* what;
        std::string stored;
        const char* logged; // logger and text of the error line
        const char* logger;
    };
    // Each case fails at a different stage: Base64 decoding, JSON parsing, a member that is not a
    // string, a top-level array, the nesting limit of 128, and decryption under a different key.
    // The JSON error gives only the byte count, 21 for the first text, never the content.
    const Case cases[] = {
        {"not base64", "not base64 at all!", "Invalid base64 text", "base64Decode"},
        {"not JSON", independentlyEncrypted("secret words, no JSON", kHostId, kSalt),
         "Unable to convert json: (21 bytes withheld), error: Invalid value.", "json_deserialize"},
        {"a number member", independentlyEncrypted(R"({"secret":"a","n":1})", kHostId, kSalt),
         "Failed to deserialize in loadStore", "loadStore"},
        {"not an object", independentlyEncrypted(R"(["secret"])", kHostId, kSalt),
         "Failed to deserialize in loadStore", "loadStore"},
        {"nested a million deep", independentlyEncrypted(std::string(1'000'000, '['), kHostId, kSalt),
         "Unable to convert json: (1000000 bytes withheld), error: Nested deeper than 128 levels.", "json_deserialize"},
        {"two blocks under another key", independentlyEncrypted("0123456789abcdef0123", "other host", kSalt),
         "Failed to deserialize in loadStore", "loadStore"},
    };
    for (auto const& c : cases) {
        log_.clear();
        setEncrypted(c.stored);
        auto store = open();
        EXPECT_EQ(store->getValue("secret", "default"), "default") << c.what;
        EXPECT_TRUE(store->getKeys().empty()) << c.what;
        // Each failure must log at error level under the named logger, and no log line may contain
        // the word "secret" that several of the plaintexts hold.
        EXPECT_TRUE(log_.has(c.logger, "error", c.logged)) << c.what << "\n" << loggedText(log_);
        EXPECT_EQ(loggedText(log_).find("secret"), std::string::npos) << c.what << "\n" << loggedText(log_);

        // An unreadable store is still writable: the write replaces the old text and leaves "k" as
        // the only key.
        ASSERT_TRUE(store->setValue("k", "v", false)) << c.what;
        EXPECT_EQ(store->getKeys(), std::set<std::string>{"k"}) << c.what;
    }

    // One block whose padding does not check out decrypts to nothing at all.
    log_.clear();
    // "short" pads to one 16-byte block and reads as empty, logged at info rather than error. The
    // 20-byte text in the cases above pads to two blocks and fails later, at deserialisation.
    setEncrypted(independentlyEncrypted("short", "other host", kSalt));
    EXPECT_TRUE(open()->getKeys().empty());
    EXPECT_TRUE(log_.has("loadStore", "info", "SafeStore is empty"));
}

TEST_F(SafeStoreTest, ALaterMemberOfTheSameNameWins)
{
    // Duplicate member names are accepted, and the last one, "a":"2", replaces the first.
    setEncrypted(independentlyEncrypted(R"({"a":"1","b":"x","a":"2"})", kHostId, kSalt));
    EXPECT_EQ(open()->getValue("a", ""), "2");
}

TEST_F(SafeStoreTest, ARefusedParameterWriteFails)
{
    // The third argument makes this map refuse writes. setValue then returns false and the value
    // is not kept, so the store holds nothing beyond what the parameter accepted.
    MapLayer refusing(Level::ReadWrite, {}, true);
    auto store = ISafeStore::create(refusing, bytes(kHostId), bytes(kSalt));
    EXPECT_FALSE(store->setValue("k", "v", false));
    EXPECT_FALSE(store->hasValue("k"));
}

// The access rules of the base class, over an in-memory map.
class MemorySafeStore final : public common::SafeStore {
public:
    MemorySafeStore(Level level, common::IParams& params) : SafeStore(level, params) {}
    // Returns the in-memory map, so the base class's access checks run without encryption or
    // parameters.
    boost::system::result<Map> loadStore() const override { return map; }
    bool saveStore(Map const& store) override
    {
        map = store;
        ++saves;
        return true;
    }
    // Starts with "k" so that removeValue has a member to remove; saves counts the changes the
    // base class lets through.
    Map map{{"k", "v"}};
    int saves = 0;
};

TEST_F(SafeStoreTest, ChangesFollowTheAccessLevel)
{
    struct Case {
        Level level;
        bool writes;
        bool removes;
    };
    // ReadRemove allows removals but not writes, and ReadOnly refuses both. A refused change logs
    // an assert and never reaches saveStore, so saves is one per allowed change, which makes two
    // for ReadWrite.
    for (auto const& c : {Case{Level::ReadOnly, false, false}, Case{Level::ReadRemove, false, true},
                          Case{Level::ReadWrite, true, true}}) {
        log_.clear();
        MemorySafeStore store(c.level, params_);
        EXPECT_EQ(store.setValue("n", "w", false), c.writes);
        EXPECT_EQ(store.removeValue("k"), c.removes);
        EXPECT_EQ(store.saves, int(c.writes) + int(c.removes));
        EXPECT_EQ(log_.has("assert", "error", "SafeStore value can't be modified in read-only mode"), !c.writes);
        EXPECT_EQ(log_.has("assert", "error", "SafeStore value can't be removed in read-only mode"), !c.removes);
    }
}

} // namespace
