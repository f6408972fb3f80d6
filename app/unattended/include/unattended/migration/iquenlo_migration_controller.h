#pragma once
// The agent's hand-over to the sibling product as its session controller
// drives it: fetch the installer's archive, run the installer, report.

#include <functional>
#include <memory>
#include <string>

namespace common {
class IDownloader;
}

namespace corvale::unattended {

class UnzipController;

class IQuenloMigrationController {
public:
    // The controller of unattended/migration/quenlo_migration_controller.h
    // over `downloader` and `unzipController`, both its own from now on.
    static std::unique_ptr<IQuenloMigrationController> create(std::unique_ptr<common::IDownloader> downloader,
                                                              std::unique_ptr<UnzipController> unzipController);

    virtual ~IQuenloMigrationController() = default;

    // Downloads the archive at `url`, runs its installer with `arguments`
    // (the command's text) and calls `done` once with the installer's exit
    // code (or a failure code) and an error text, empty on success.
    virtual void migrateToQuenlo(std::string const& url, std::string const& arguments,
                                 std::function<void(int, std::string const&)> done) = 0;
};

} // namespace corvale::unattended
