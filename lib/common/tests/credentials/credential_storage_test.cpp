// Proxy credentials and named values in the user's keychain.
#include "common/credentials/credential_storage.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "logcapture/log_capture.h"
#include "common/credentials/keychain_values.h"
#include "fixtures/temp_dir.h"
#include "osapi/keychain.h"

namespace {

using osapi::KeychainStatus;

// The effective user's keychain in a temporary system root.
class UserKeychainTest : public ::testing::Test {
protected:
    // Default attributes are used as the filter; the tests use the size of the result to count
    // items in the keychain.
    std::vector<osapi::KeychainItem> allItems() const
    {
        std::vector<osapi::KeychainItem> found;
        osapi::userKeychain().find(osapi::KeychainAttributes{}, 0, found);
        return found;
    }

    // Declared before env_ so it is built first and env_ can take its path; members are
    // constructed in declaration order.
    fixtures::TempDir root_;
    // Sets HELMORA_ROOT to the temporary directory so the keychain paths used by these tests
    // resolve inside it.
    fixtures::ScopedEnv env_{"HELMORA_ROOT", root_.path().string()};
};

// Runs `work` in a child process; its result is the child's exit status.
bool inChildProcess(std::function<bool()> const& work)
{
    const pid_t child = ::fork();
    // The child leaves with _exit so the test runner's exit handlers and static destructors do not
    // run a second time.
    if (child == 0)
        ::_exit(work() ? 0 : 1);
    int status = 0;
    // False when fork fails, when waitpid fails, when the child ends by a signal, or when work
    // returns false.
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

const std::wstring kLabel = L"com.Brivant.Corvale.ProxyCredentials";

TEST_F(UserKeychainTest, CredentialsSavedByOneProcessAreLoadedByAnother)
{
    // Non-ASCII letters and a character outside the Basic Multilingual Plane test the wide-string
    // conversion in both directions.
    const std::wstring user = L"J\u00FCrgen \u674E";
    const std::wstring password = L"p\u00E4ss \U0001F511 w\u00F6rd";
    // Saving in the child and loading in the parent shows the pair passes through the stored
    // keychain and not through process memory.
    ASSERT_TRUE(inChildProcess([&] { return CredentialStorage().saveCredentials(kLabel, user, password); }));

    std::wstring loadedUser, loadedPassword;
    ASSERT_TRUE(CredentialStorage().loadCredentials(kLabel, loadedUser, loadedPassword));
    EXPECT_EQ(loadedUser, user);
    EXPECT_EQ(loadedPassword, password);

    // And back: this process saves anew, another one reads the new pair.
    ASSERT_TRUE(CredentialStorage().saveCredentials(kLabel, L"second", L"zweites \u00DF"));
    EXPECT_TRUE(inChildProcess([] {
        std::wstring u, p;
        return CredentialStorage().loadCredentials(kLabel, u, p) && u == L"second" && p == L"zweites \u00DF";
    }));
    // The second save replaced the first item instead of adding another one.
    EXPECT_EQ(allItems().size(), 1u) << "saving twice leaves one item";
}

TEST_F(UserKeychainTest, LoadingALabelNeverSavedLeavesTheOutputsAlone)
{
    // With another label already stored, a lookup that ignored the label would find that item and
    // fail the test.
    ASSERT_TRUE(CredentialStorage().saveCredentials(L"other label", L"u", L"p"));
    std::wstring user = L"kept", password = L"kept too";
    EXPECT_FALSE(CredentialStorage().loadCredentials(kLabel, user, password));
    EXPECT_EQ(user, L"kept");
    EXPECT_EQ(password, L"kept too");
}

TEST_F(UserKeychainTest, APasswordThatIsNotUtf8ReadsAsEmpty)
{
    osapi::KeychainItem item;
    item.attributes.label = "L";
    item.attributes.account = "user";
    // The bytes 0xFF and 0xFE never occur in UTF-8; the item is added through osapi directly, so
    // CredentialStorage's encoding is bypassed.
    item.data = "\xFF\xFE broken";
    ASSERT_EQ(osapi::userKeychain().add(item), KeychainStatus::Success);

    std::wstring user, password = L"before";
    // Loading still succeeds, and the password that cannot be converted overwrites "before" with
    // an empty string.
    EXPECT_TRUE(CredentialStorage().loadCredentials(L"L", user, password));
    EXPECT_EQ(user, L"user");
    EXPECT_EQ(password, L"");
}

class MockKeychain : public osapi::IKeychain {
public:
    MOCK_METHOD(KeychainStatus, add, (osapi::KeychainItem const&), (override));
    MOCK_METHOD(KeychainStatus, remove, (osapi::KeychainAttributes const&), (override));
    MOCK_METHOD(KeychainStatus, find,
                (osapi::KeychainAttributes const&, std::size_t, std::vector<osapi::KeychainItem>&), (const, override));
};

// StrictMock fails on any call not expected, so the cases with addCalled false also prove that add
// is never reached.
TEST(CredentialStorage, SavingAddsOnlyWhenTheOldCredentialIsGone)
{
    struct Case {
        KeychainStatus removed;
        KeychainStatus added;
        bool addCalled;
        bool expected;
    };
    // A remove result of Success or ItemNotFound lets the add go ahead. IoError stops before
    // adding. An add result other than Success fails the save.
    const Case cases[] = {
        {KeychainStatus::Success, KeychainStatus::Success, true, true},
        {KeychainStatus::ItemNotFound, KeychainStatus::Success, true, true},
        {KeychainStatus::ItemNotFound, KeychainStatus::DuplicateItem, true, false},
        {KeychainStatus::IoError, KeychainStatus::Success, false, false},
        // The undecodable store was kept aside: the add starts a new one.
        {KeychainStatus::DecodeError, KeychainStatus::Success, true, true},
    };
    for (auto const& c : cases) {
        // A new mock for each case keeps expectations from carrying over between cases.
        testing::StrictMock<MockKeychain> keychain;
        osapi::KeychainAttributes labelOnly;
        labelOnly.label = "label";
        // remove must receive attributes with only the label set, taken from the wide label.
        EXPECT_CALL(keychain, remove(labelOnly)).WillOnce(testing::Return(c.removed));
        // The add must carry the password as data and the user as the account.
        if (c.addCalled)
            EXPECT_CALL(keychain, add(testing::AllOf(
                                      testing::Field(&osapi::KeychainItem::data, "password"),
                                      testing::Field(&osapi::KeychainItem::attributes,
                                                     testing::Field(&osapi::KeychainAttributes::account, "user")))))
                .WillOnce(testing::Return(c.added));
        EXPECT_EQ(CredentialStorage(keychain).saveCredentials(L"label", L"user", L"password"), c.expected);
    }
}

TEST_F(UserKeychainTest, NamedValuesAreStoredByServiceAndFoundByLabel)
{
    fixtures::LogCapture log;
    // The first store on an empty keychain logs the failed delete of a previous item as a warning
    // and still succeeds.
    ASSERT_TRUE(common::util::storeKeyInKeyChain("com.Helmora.PublicKey", "company-1", "first secret key"));
    EXPECT_TRUE(log.has("storeKeyInKeyChain", "warning",
                        "Could not delete previous keychain element com.Helmora.PublicKey for company-1. Error: "
                        "The specified item could not be found in the keychain. (-25300)"));
    ASSERT_TRUE(common::util::storeKeyInKeyChain("com.Helmora.PublicKey", "company-1", "second secret key"));
    ASSERT_TRUE(common::util::storeKeyInKeyChain("com.Helmora.PublicKey", "company-2", "other secret key"));
    // Two accounts under one service give two items; the second store for company-1 replaced its
    // first one.
    EXPECT_EQ(allItems().size(), 2u);

    std::string value;
    ASSERT_TRUE(common::util::getKeyFromKeyChain("com.Helmora.PublicKey", "company-1", value));
    EXPECT_EQ(value, "second secret key");
    // The overload that returns the value directly.
    EXPECT_EQ(common::util::getKeyFromKeyChain("com.Helmora.PublicKey", "company-2"), "other secret key");

    // No stored value may appear anywhere in the captured log.
    EXPECT_EQ(loggedText(log).find("secret key"), std::string::npos) << loggedText(log);
}

TEST_F(UserKeychainTest, AMissingNamedValueIsLoggedAndLeavesTheOutputAlone)
{
    fixtures::LogCapture log;
    std::string value = "untouched";
    EXPECT_FALSE(common::util::getKeyFromKeyChain("com.Helmora.PublicKey", "nobody", value));
    EXPECT_EQ(value, "untouched");
    // The string-returning overload gives an empty string on failure; both lookups log, so the
    // warning is counted twice.
    EXPECT_EQ(common::util::getKeyFromKeyChain("com.Helmora.PublicKey", "nobody"), "");
    EXPECT_EQ(log.count("getKeyFromKeyChain", "warning",
                        "Could not find keychain element com.Helmora.PublicKey for nobody, error: "),
              2u);
}

TEST_F(UserKeychainTest, ADamagedKeychainIsKeptAsideAndStoringGoesOn)
{
    // The parent folder is created so the damaged file can sit where the keychain is expected.
    std::filesystem::create_directories(osapi::userKeychainPath().parent_path());
    fixtures::writeFile(osapi::userKeychainPath(), "{damaged");
    auto aside = osapi::userKeychainPath();
    aside += ".corrupt";

    fixtures::LogCapture log;
    // Storing succeeds even though the file cannot be read: it is moved to the path plus
    // ".corrupt", an error is logged, and a fresh keychain is used.
    ASSERT_TRUE(common::util::storeKeyInKeyChain("com.Helmora.PublicKey", "company-1", "secret key"));
    EXPECT_TRUE(log.has("storeKeyInKeyChain", "error",
                        "Keychain " + osapi::userKeychainPath().string() + " could not be read, kept it aside as "
                            + aside.string()));
    EXPECT_EQ(fixtures::readFile(aside), "{damaged");
    EXPECT_EQ(common::util::getKeyFromKeyChain("com.Helmora.PublicKey", "company-1"), "secret key");

    // Damaged a second time, the credential save takes the same path and the aside file now holds
    // the newer damaged content.
    fixtures::writeFile(osapi::userKeychainPath(), "{damaged again");
    EXPECT_TRUE(CredentialStorage().saveCredentials(kLabel, L"user", L"password"));
    std::wstring user, password;
    EXPECT_TRUE(CredentialStorage().loadCredentials(kLabel, user, password));
    EXPECT_EQ(fixtures::readFile(aside), "{damaged again");
}

TEST_F(UserKeychainTest, ANamedValueThatCannotBeStoredIsLogged)
{
    // A file where the keychain's folders must go.
    const auto keychainFolder = osapi::userKeychainPath().parent_path();
    std::filesystem::create_directories(keychainFolder.parent_path());
    // A regular file where the keychain's folder must go makes storing fail, which gives false and
    // logs a warning.
    fixtures::writeFile(keychainFolder, "in the way");

    fixtures::LogCapture log;
    EXPECT_FALSE(common::util::storeKeyInKeyChain("name", "account", "value"));
    EXPECT_TRUE(log.has("storeKeyInKeyChain", "warning", "Could not store keychain element name for account. Error: "));
}

} // namespace
