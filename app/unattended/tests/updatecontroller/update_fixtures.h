#pragma once
// What the update controllers' tests share: a downloader that hands over a
// file the test prepared, and update archives made by the test, their bundle
// signed under a throwaway certificate authority that the test trusts
// (signed_downloads.h).

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "archive_fixtures.h"
#include "downloader/downloader.h"
#include "fixtures/temp_dir.h"
#include "signed_downloads.h"

namespace corvale::unattended::testing {

inline constexpr char kBundle[] = "BrivantRemoteSupportUnattended.app";

// Reports each download at once with the outcome the test set, and remembers
// what it was asked. A file the script names is copied into the download's
// folder, as if it had been fetched, and reported there.
class ScriptedDownloader final : public common::IDownloader {
public:
    struct Call {
        std::string url;
        std::filesystem::path directory;
    };
    struct Script {
        std::vector<Call> calls;
        bool ok = true;
        std::filesystem::path file;
    };

    explicit ScriptedDownloader(Script& script) : script_(script) {}

    void download(std::string const& url, std::filesystem::path const& directory, DownloadCallback onDone) override
    {
        script_.calls.push_back({url, directory});
        std::filesystem::path arrived;
        if (!script_.file.empty()) {
            arrived = directory / script_.file.filename();
            std::filesystem::copy_file(script_.file, arrived, std::filesystem::copy_options::overwrite_existing);
        }
        onDone(script_.ok, arrived);
    }
    bool removeTempFolder() override { return false; }
    void get(std::string const&, GetCallback onDone, int) override { onDone(false, ""); }

private:
    Script& script_;
};

// Update archives of every kind the tests need, made in `work`.
class UpdateArchives {
public:
    enum class Kind {
        Signed,          // a newer bundle signed by an accepted signer
        Unsigned,        // the same bundle, no signature
        UntrustedSigner, // signed under a certificate authority nobody trusts
        WrongTopLevel,   // a signed bundle under another name
        NotAZip,
        ParentEntry,     // a signed bundle and an entry "../x"
        Link,            // a signed bundle and a symbolic link
    };

    explicit UpdateArchives(std::filesystem::path work) : work_(std::move(work)) {}

    bool ready() const { return signing_.ready(); }

    // The content of the marker file "Contents/version" each bundle carries.
    static std::string markerOf(std::string const& version) { return "bundle " + version + "\n"; }

    // A new archive `name` in the work folder.
    std::filesystem::path make(Kind kind, std::string const& name, std::string const& version = "2.0")
    {
        std::filesystem::path const archive = work_ / name;
        if (kind == Kind::NotAZip)
            ::fixtures::writeFile(archive, "PK\3\4 this is no zip archive");
        else
            archive::fixtures::writeZip(archive, entries(kind, version));
        return archive;
    }

    // The entries of an archive of `kind` (not NotAZip).
    std::vector<archive::fixtures::Entry> entries(Kind kind, std::string const& version = "2.0")
    {
        std::filesystem::path const tree = work_ / ("tree-" + std::to_string(++made_));
        std::string const top = kind == Kind::WrongTopLevel ? "Other.app" : kBundle;
        writeBundle(tree / top, version);
        if (kind == Kind::UntrustedSigner)
            signing_.signUntrusted(tree / top);
        else if (kind != Kind::Unsigned)
            signing_.sign(tree / top);
        auto entries = archive::fixtures::entriesOf(tree, top);
        if (kind == Kind::ParentEntry)
            entries.push_back({"../x", "outside"});
        if (kind == Kind::Link)
            entries.push_back({top + "/Contents/Resources", "/etc", archive::fixtures::Entry::Kind::Link, 0777});
        return entries;
    }

    // An installed bundle of `version` at `folder`.
    static void writeBundle(std::filesystem::path const& folder, std::string const& version)
    {
        std::filesystem::create_directories(folder / "Contents" / "MacOS");
        ::fixtures::writeFile(folder / "Contents" / "version", markerOf(version));
        ::fixtures::writeScript(folder / "Contents" / "MacOS" / "BrivantRemoteSupportUnattendedDaemon",
                                "exit 0\n");
    }

private:
    std::filesystem::path work_;
    TestSigning signing_{work_};
    int made_ = 0;
};

// The metric lines of a logger with a tag, in their readable form.
template <class Capture>
std::vector<std::string> metricLines(Capture const& log, std::string const& facility, std::string const& tag)
{
    std::vector<std::string> lines;
    for (auto const& line : log.lines())
        if (line.facility == facility && line.message.starts_with("tag=" + tag + ","))
            lines.push_back(line.level + " " + line.message);
    return lines;
}

} // namespace corvale::unattended::testing
