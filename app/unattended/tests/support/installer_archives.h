#pragma once
// Installer archives for the agent's migration tests, served by the local
// backend over TLS: each holds a bundle around the compiled installer
// fixture (installer_fixture.cpp), signed under a throwaway authority the
// test trusts, told how to end and where to write down how it was started.

#include <sys/types.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "archive_fixtures.h"
#include "backend/server.h"
#include "fixtures/temp_dir.h"
#include "signed_downloads.h"

namespace corvale::unattended::testing {

// What the installer wrote down about its start.
struct InstallerRecord {
    pid_t pid = 0;
    std::string cwd;
    std::vector<std::string> arguments;
    std::vector<std::string> environment;
    std::vector<int> descriptors;
    std::optional<std::string> attribute;
    int attributeError = 0;
};

inline InstallerRecord readInstallerRecord(std::filesystem::path const& file)
{
    InstallerRecord record;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        auto const space = line.find(' ');
        std::string const key = line.substr(0, space);
        std::string const value = space == std::string::npos ? "" : line.substr(space + 1);
        if (key == "pid")
            record.pid = std::stoi(value);
        else if (key == "cwd")
            record.cwd = value;
        else if (key == "arg")
            record.arguments.push_back(value);
        else if (key == "env")
            record.environment.push_back(value);
        else if (key == "fd")
            record.descriptors.push_back(std::stoi(value));
        else if (key == "attribute")
            record.attribute = value;
        else if (key == "attribute-error")
            record.attributeError = std::stoi(value);
    }
    return record;
}

enum class Signature { Accepted, None, Untrusted };

// How an installer archive differs from the one the agent expects.
struct InstallerShape {
    Signature signature = Signature::Accepted;
    std::string top = "QuenloUnattendedInstaller.app";
    std::string program = "QuenloUnattendedInstaller";
    std::vector<archive::fixtures::Entry> extra{};
};

// An archive on the backend and the files its installer uses.
struct ServedInstaller {
    std::string url;
    std::filesystem::path record;  // written by the installer once it runs
    std::filesystem::path release; // what an installer told to "wait" waits for
};

// Makes installer archives in `work` and serves them on `server`.
class InstallerArchives {
public:
    InstallerArchives(backend::Server& server, std::filesystem::path work)
        : server_(server), work_(std::move(work))
    {
    }

    // Whether the signing authority could be made.
    bool ready() const { return signing_.ready(); }

    // Serves an archive with an installer bundle that ends as `ending` says
    // ("exit 3", "signal 15", "wait").
    ServedInstaller serve(std::string const& ending, InstallerShape const& shape = {})
    {
        namespace fs = std::filesystem;
        std::string const n = std::to_string(++made_);
        ServedInstaller served{.url = {}, .record = work_ / ("record-" + n), .release = work_ / ("release-" + n)};
        fs::path const tree = work_ / ("tree-" + n);
        fs::path const bundle = tree / shape.top;
        fs::create_directories(bundle / "Contents" / "MacOS");
        fs::create_directories(bundle / "Contents" / "Resources");
        fs::copy_file(QUENLO_INSTALLER_FIXTURE, bundle / "Contents" / "MacOS" / shape.program);
        std::string const behaviour = ending == "wait" ? "wait " + served.release.string() + " 0" : ending;
        ::fixtures::writeFile(bundle / "Contents" / "Resources" / "behaviour",
                              "record " + served.record.string() + "\n" + behaviour + "\n");
        if (shape.signature == Signature::Accepted)
            signing_.sign(bundle);
        else if (shape.signature == Signature::Untrusted)
            signing_.signUntrusted(bundle);
        auto entries = archive::fixtures::entriesOf(tree, shape.top);
        entries.insert(entries.end(), shape.extra.begin(), shape.extra.end());
        fs::path const zip = work_ / ("installer-" + n + ".zip");
        archive::fixtures::writeZip(zip, entries);
        served.url = serveFile(server_, ::fixtures::readFile(zip), "QuenloInstaller.zip");
        return served;
    }

private:
    backend::Server& server_;
    std::filesystem::path work_;
    TestSigning signing_{work_};
    int made_ = 0;
};

// The agent's working folder, where its downloads go, for a test's lifetime:
// made and made the process's current folder; the previous one is current
// again at the end.
class AgentWorkingFolder {
public:
    explicit AgentWorkingFolder(std::filesystem::path folder) : folder_(std::move(folder))
    {
        std::filesystem::create_directories(folder_);
        std::filesystem::current_path(folder_);
    }
    ~AgentWorkingFolder()
    {
        std::error_code ignored;
        std::filesystem::current_path(previous_, ignored);
    }
    AgentWorkingFolder(AgentWorkingFolder const&) = delete;
    AgentWorkingFolder& operator=(AgentWorkingFolder const&) = delete;

    std::filesystem::path const& path() const { return folder_; }

    // The folders under "downloads", by name.
    std::vector<std::string> downloadFolders() const
    {
        std::vector<std::string> names;
        if (std::filesystem::exists(folder_ / "downloads"))
            for (auto const& entry : std::filesystem::directory_iterator(folder_ / "downloads"))
                names.push_back(entry.path().filename().string());
        return names;
    }

private:
    std::filesystem::path const previous_ = std::filesystem::current_path();
    std::filesystem::path const folder_;
};

} // namespace corvale::unattended::testing
