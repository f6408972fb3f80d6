/*
 * Exercises the file-backed keychain from osapi::openFileKeychain through the IKeychain calls add,
 * find and remove. The tests cover which items count as duplicates, match order and limits, file
 * and folder modes, damaged or non-regular store files, refused symbolic links and several
 * processes writing at once. Each KeychainTest gets a fresh temporary directory and a keychain
 * opened on Keychains/items.json inside it, before any store file exists. Tests that need an
 * existing store write it afterwards through file(). The free helpers build generic items,
 * internet-password items and label-only queries, so each test sets only the attributes it checks.
 */
#include "osapi/keychain.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "fixtures/temp_dir.h"

using osapi::KeychainAttributes;
using osapi::KeychainItem;
using osapi::KeychainItemClass;
using osapi::KeychainStatus;

namespace {

// itemClass keeps the KeychainAttributes default, which the duplicate cases show is a class apart
// from InternetPassword. An empty optional leaves the attribute unset, and no label makes the
// store use the service as the label.
KeychainItem generic(std::optional<std::string> service, std::optional<std::string> account, std::string data,
                     std::optional<std::string> label = std::nullopt)
{
    KeychainItem item;
    item.attributes.service = std::move(service);
    item.attributes.account = std::move(account);
    item.attributes.label = std::move(label);
    item.data = std::move(data);
    return item;
}

// Every item made here carries the HTTPS-proxy protocol constant, so a query that sets that
// protocol and class matches all of them; the server must stay set or add answers BadParameter.
KeychainItem internet(std::string server, std::string account, std::string data)
{
    KeychainItem item;
    item.attributes.itemClass = KeychainItemClass::InternetPassword;
    item.attributes.server = std::move(server);
    item.attributes.account = std::move(account);
    item.attributes.protocol = std::string(osapi::kKeychainProtocolHttpsProxy);
    item.data = std::move(data);
    return item;
}

// Only the label is set; the other attributes stay unset and so do not narrow the match.
KeychainAttributes byLabel(std::string label)
{
    KeychainAttributes query;
    query.label = std::move(label);
    return query;
}

// dir_ is declared before keychain_, so the temporary directory is already built when file() runs
// in keychain_'s initializer; swapping the two members would make file() read an unconstructed
// dir_.
class KeychainTest : public ::testing::Test {
protected:
    std::filesystem::path file() const { return dir_ / "Keychains" / "items.json"; }

    fixtures::TempDir dir_;
    std::unique_ptr<osapi::IKeychain> keychain_ = osapi::openFileKeychain(file());
};

// No label is given, so the service stands in as the label: a query by that label plus the account
// finds the item. The same query with another account gives ItemNotFound and leaves found empty.
TEST_F(KeychainTest, AnItemStoredByServiceIsFoundByLabelAndItsDataComeBackUnchanged)
{
    const std::string data("p\xC3\xA4ss\0w\xF6rd", 10); // any bytes, a NUL and non-UTF-8 included
    ASSERT_EQ(keychain_->add(generic("com.Helmora.PublicKey", "company", data)), KeychainStatus::Success);

    std::vector<KeychainItem> found;
    KeychainAttributes query = byLabel("com.Helmora.PublicKey");
    query.account = "company";
    ASSERT_EQ(keychain_->find(query, 1, found), KeychainStatus::Success);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].data, data);
    EXPECT_EQ(found[0].attributes.service, "com.Helmora.PublicKey");

    query.account = "another company";
    EXPECT_EQ(keychain_->find(query, 1, found), KeychainStatus::ItemNotFound);
    EXPECT_TRUE(found.empty());
}

TEST_F(KeychainTest, AnExplicitLabelIsKept)
{
    ASSERT_EQ(keychain_->add(generic("service", "user", "x", "my label")), KeychainStatus::Success);
    std::vector<KeychainItem> found;
    // An explicit label replaces the service as label, so querying the service as a label finds
    // nothing; a limit of 0 asks for every match.
    EXPECT_EQ(keychain_->find(byLabel("service"), 0, found), KeychainStatus::ItemNotFound);
    EXPECT_EQ(keychain_->find(byLabel("my label"), 0, found), KeychainStatus::Success);
}

TEST_F(KeychainTest, ItemsWithTheSameKeyAreDuplicates)
{
    struct Case {
        const char* what;
        KeychainItem first;
        KeychainItem second;
        KeychainStatus expected;
    };
    // The label never separates items: a different label with the same service and account, or any
    // labels with no service, still collide, and an unset account equals an empty one. Another
    // account or another item class gives a second item.
    const Case cases[] = {
        {"same service and account", generic("s", "a", "1"), generic("s", "a", "2", "other label"),
         KeychainStatus::DuplicateItem},
        {"other account", generic("s", "a", "1"), generic("s", "b", "2"), KeychainStatus::Success},
        {"labels alone, same account", generic({}, "a", "1", "L1"), generic({}, "a", "2", "L2"),
         KeychainStatus::DuplicateItem},
        {"labels alone, no account", generic({}, {}, "1", "L1"), generic({}, "", "2", "L2"),
         KeychainStatus::DuplicateItem},
        {"same server and account", internet("proxy", "a", "1"), internet("proxy", "a", "2"),
         KeychainStatus::DuplicateItem},
        {"other class", generic("proxy", "a", "1"), internet("proxy", "a", "2"), KeychainStatus::Success},
    };
    for (auto const& c : cases) {
        // Each case gets its own directory and keychain, so an earlier case's item cannot turn a
        // later first add into a duplicate.
        fixtures::TempDir dir;
        auto keychain = osapi::openFileKeychain(dir / "k" / "items.json");
        ASSERT_EQ(keychain->add(c.first), KeychainStatus::Success) << c.what;
        EXPECT_EQ(keychain->add(c.second), c.expected) << c.what;

        std::vector<KeychainItem> found;
        // Every item of the first item's class is listed; after a duplicate, or after a second
        // item is added, the first item's data "1" must still lead, because matches come oldest
        // first.
        KeychainAttributes all;
        all.itemClass = c.first.attributes.itemClass;
        keychain->find(all, 0, found);
        EXPECT_EQ(found.front().data, "1") << c.what << ": the first item is kept";
    }
}

TEST_F(KeychainTest, RemoveDeletesEveryMatchAndReportsWhenThereIsNone)
{
    // Removing from a store that does not exist yet answers ItemNotFound rather than an error.
    EXPECT_EQ(keychain_->remove(byLabel("nothing")), KeychainStatus::ItemNotFound);

    ASSERT_EQ(keychain_->add(generic({}, "u1", "1", "L")), KeychainStatus::Success);
    ASSERT_EQ(keychain_->add(generic("s", "u2", "2", "L")), KeychainStatus::Success);
    ASSERT_EQ(keychain_->add(generic({}, "u3", "3", "M")), KeychainStatus::Success);
    // One remove takes both items labelled L whatever their service; the item labelled M survives.
    EXPECT_EQ(keychain_->remove(byLabel("L")), KeychainStatus::Success);

    std::vector<KeychainItem> found;
    EXPECT_EQ(keychain_->find(byLabel("L"), 0, found), KeychainStatus::ItemNotFound);
    // An empty KeychainAttributes matches every item, so the single survivor is the whole store.
    ASSERT_EQ(keychain_->find(KeychainAttributes{}, 0, found), KeychainStatus::Success);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].attributes.account, "u3");
}

TEST_F(KeychainTest, FindGivesMatchesOldestFirstUpToTheLimit)
{
    // Three internet items are added, then a generic one on a.example; the class in the query
    // keeps the generic one out, leaving three matches in insertion order.
    for (const char* server : {"a.example", "b.example", "c.example"})
        ASSERT_EQ(keychain_->add(internet(server, "user", server)), KeychainStatus::Success);
    ASSERT_EQ(keychain_->add(generic("a.example", "user", "generic")), KeychainStatus::Success);

    KeychainAttributes query;
    query.itemClass = KeychainItemClass::InternetPassword;
    query.protocol = std::string(osapi::kKeychainProtocolHttpsProxy);
    std::vector<KeychainItem> found;
    ASSERT_EQ(keychain_->find(query, 0, found), KeychainStatus::Success);
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0].attributes.server, "a.example");
    EXPECT_EQ(found[2].attributes.server, "c.example");

    // A limit of 2 returns only the two oldest matches, and found is refilled rather than appended
    // to.
    ASSERT_EQ(keychain_->find(query, 2, found), KeychainStatus::Success);
    EXPECT_EQ(found.size(), 2u);

    query.port = 8080; // none was stored with a port
    EXPECT_EQ(keychain_->find(query, 0, found), KeychainStatus::ItemNotFound);
}

TEST_F(KeychainTest, AnInternetPasswordNeedsAServer)
{
    auto item = internet("x", "a", "p");
    // Without a server an internet password is refused with BadParameter before anything is
    // stored.
    item.attributes.server.reset();
    EXPECT_EQ(keychain_->add(item), KeychainStatus::BadParameter);
}

TEST_F(KeychainTest, OnlyTheOwnerMayReadTheStoreWhateverTheUmask)
{
    // With a umask of 0 nothing is masked off the requested modes, so the 0700 folder and the 0600
    // store and lock files checked below must come from the modes the keychain asks for.
    const auto status = [&] {
        fixtures::ScopedUmask noMask(0);
        return keychain_->add(generic("s", "a", "secret"));
    }();
    ASSERT_EQ(status, KeychainStatus::Success);

    EXPECT_EQ(fixtures::fileMode(file().parent_path()), 0700u);
    EXPECT_EQ(fixtures::fileMode(file()), 0600u);
    // The lock lives beside the store as items.json.lock, and a successful add leaves no
    // items.json.tmp behind.
    EXPECT_EQ(fixtures::fileMode(file().string() + ".lock"), 0600u);
    EXPECT_FALSE(std::filesystem::exists(file().string() + ".tmp"));

    // An existing folder that others may enter is closed on the next change.
    std::filesystem::permissions(file().parent_path(), std::filesystem::perms::all);
    // After the folder is opened to everybody, the next add tightens it back to 0700.
    ASSERT_EQ(keychain_->add(generic("s", "b", "secret")), KeychainStatus::Success);
    EXPECT_EQ(fixtures::fileMode(file().parent_path()), 0700u);
}

TEST_F(KeychainTest, ReadingAMissingStoreCreatesNothing)
{
    std::vector<KeychainItem> found;
    EXPECT_EQ(keychain_->find(KeychainAttributes{}, 0, found), KeychainStatus::ItemNotFound);
    // A find on a missing store answers ItemNotFound and creates neither the store nor its folder.
    EXPECT_FALSE(std::filesystem::exists(file().parent_path()));
}

TEST_F(KeychainTest, ADamagedStoreIsReportedKeptAsideAndANewOneStarted)
{
    std::filesystem::create_directories(file().parent_path());
    auto aside = file();
    aside += ".corrupt";
    // Each text is damaged differently: not JSON, a data value the store rejects, an unknown
    // class, a port above 65535, a top level that is no object, and nesting a million levels deep
    // that must still end in DecodeError.
    for (std::string const& text :
         {std::string("not json"), std::string(R"({"items": [{"class": "genp", "data": "zz"}]})"),
          std::string(R"({"items": [{"class": "other"}]})"), std::string(R"({"items": [{"class": "inet", "port": 70000}]})"),
          std::string(R"([])"), R"({"items": )" + std::string(1'000'000, '[')}) {
        SCOPED_TRACE(text.substr(0, 40));
        fixtures::writeFile(file(), text);
        std::vector<KeychainItem> found;
        // A read reports the damage and leaves the file untouched, so a find alone never loses the
        // damaged text.
        EXPECT_EQ(keychain_->find(KeychainAttributes{}, 0, found), KeychainStatus::DecodeError);
        EXPECT_EQ(fixtures::readFile(file()), text) << "reading changes nothing";

        // A change reports DecodeError too, but moves the damaged store aside to
        // items.json.corrupt; each round's copy replaces the previous round's.
        EXPECT_EQ(keychain_->remove(KeychainAttributes{}), KeychainStatus::DecodeError);
        EXPECT_FALSE(std::filesystem::exists(file()));
        EXPECT_EQ(fixtures::readFile(aside), text);

        // Later changes go to a new store.
        EXPECT_EQ(keychain_->add(generic("s", "a", "x")), KeychainStatus::Success);
        EXPECT_EQ(keychain_->find(KeychainAttributes{}, 0, found), KeychainStatus::Success);
        EXPECT_EQ(found.size(), 1u);
        // The new store is written to items.json, so the aside copy stays as it was.
        EXPECT_EQ(fixtures::readFile(aside), text);
    }
}

TEST_F(KeychainTest, AStoreThatIsNoFileIsAnIoErrorAndNeverWaitedFor)
{
    std::filesystem::create_directories(file().parent_path());
    // A FIFO at the store path would block a plain open for reading until a writer appeared;
    // getting IoError back at all shows the keychain never waits on it, and the FIFO is left in
    // place.
    ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0);
    std::vector<KeychainItem> found;
    EXPECT_EQ(keychain_->find(KeychainAttributes{}, 0, found), KeychainStatus::IoError);
    EXPECT_EQ(keychain_->add(generic("s", "a", "x")), KeychainStatus::IoError);
    EXPECT_TRUE(std::filesystem::is_fifo(file()));
}

TEST_F(KeychainTest, SymbolicLinksAreNeverFollowed)
{
    const auto elsewhere = dir_ / "elsewhere";
    fixtures::writeFile(elsewhere, "untouched");
    std::filesystem::create_directories(file().parent_path());
    // The store path is a symbolic link to a file outside the folder; both reading and adding
    // refuse it, and the target keeps its text.
    std::filesystem::create_symlink(elsewhere, file());

    std::vector<KeychainItem> found;
    EXPECT_EQ(keychain_->find(KeychainAttributes{}, 0, found), KeychainStatus::IoError);
    EXPECT_EQ(keychain_->add(generic("s", "a", "x")), KeychainStatus::IoError);
    EXPECT_EQ(fixtures::readFile(elsewhere), "untouched");

    // A linked folder is refused.
    std::filesystem::remove(file());
    fixtures::writeFile(file(), R"({"items": []})");
    // linked/items.json reaches a valid store only through a directory link, so the IoError from
    // both calls comes from the link alone.
    auto linked = osapi::openFileKeychain(dir_ / "linked" / "items.json");
    std::filesystem::create_directory_symlink(file().parent_path(), dir_ / "linked");
    EXPECT_EQ(linked->add(generic("s", "b", "x")), KeychainStatus::IoError);
    EXPECT_EQ(linked->find(KeychainAttributes{}, 0, found), KeychainStatus::IoError);
}

// Four forked children each add 25 items with distinct accounts to the same store through their
// own keychain. If two writers could read and rewrite the store at once, one writer's items would
// be dropped and the count would fall short of 4 × 25 = 100.
TEST_F(KeychainTest, ProcessesChangingTheStoreAtOnceLoseNoItem)
{
    constexpr int kProcesses = 4;
    constexpr int kItemsEach = 25;
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child leaves through _exit, so the test framework's state and destructors copied by
        // fork do not run again; its exit code is its failure count, at most 25.
        if (child == 0) {
            auto keychain = osapi::openFileKeychain(file());
            int failures = 0;
            for (int i = 0; i < kItemsEach; ++i)
                if (keychain->add(generic("s", std::to_string(p) + "/" + std::to_string(i), "x"))
                    != KeychainStatus::Success)
                    ++failures;
            ::_exit(failures);
        }
        children.push_back(child);
    }
    for (const pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }

    std::vector<KeychainItem> found;
    ASSERT_EQ(keychain_->find(KeychainAttributes{}, 0, found), KeychainStatus::Success);
    EXPECT_EQ(found.size(), static_cast<std::size_t>(kProcesses * kItemsEach));
}

// The system-root variable moves the user's home, so the path must start with that root plus a
// slash (rfind at position 0 is a prefix test) and end in Keychains/login-keychain.json. Adding to
// userKeychain() then creates the file there.
TEST(UserKeychain, LivesInTheUsersHomeUnderTheSystemRoot)
{
    fixtures::TempDir root;
    fixtures::ScopedEnv env("HELMORA_ROOT", root.path().string());
    const auto path = osapi::userKeychainPath();
    EXPECT_EQ(path.filename(), "login-keychain.json");
    EXPECT_EQ(path.parent_path().filename(), "Keychains");
    EXPECT_EQ(path.string().rfind(root.path().string() + "/", 0), 0u) << path;

    ASSERT_EQ(osapi::userKeychain().add(generic("s", "a", "x")), KeychainStatus::Success);
    EXPECT_TRUE(std::filesystem::exists(path));
}

TEST(KeychainStatusMessage, DescribesEachStatus)
{
    EXPECT_EQ(osapi::keychainStatusMessage(KeychainStatus::ItemNotFound),
              "The specified item could not be found in the keychain.");
    // A value outside the enumeration still gets a message, which includes its number.
    EXPECT_EQ(osapi::keychainStatusMessage(static_cast<KeychainStatus>(-1)), "Unknown keychain status -1.");
}

} // namespace
