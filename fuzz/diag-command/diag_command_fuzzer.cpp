// One chat message from the technician, as the session controller reports
// it, handed to the diagnostics commands over a recording session controller
// and do-nothing interprocess server and file manager. The two commands whose
// whole point is to stop the process (a crash, a stuck main thread) are kept
// out; their words are read like any other's. The customer's consent and a
// secret among the parameters must come out untouched and unshown.

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/logging/ilogger.h"
#include "fake_session_controller.h"
#include "interprocess/iipc_controller.h"
#include "map_layer.h"
#include "service/diagnostics/diagnostics.h"
#include "service/filemanager/ifile_manager.h"
#include "quiet_log.h"

namespace {

class NullIpc final : public interprocess::IIpcController {
public:
    void startServer() override {}
    void send(common::ApplicationType const&, std::string const&) override {}
    void connectToService(std::string const&) override {}
    void disconnectApplication(common::ApplicationType const&) override {}
    void disconnectAndStop() override {}
};

// Offers are answered at once, as the real file manager does.
class NullFileManager final : public corvale::service::filemanagerV1::IFileManager {
public:
    void getFolderContentAsync(std::string const&, FolderContentCallback) override {}
    void prepareFileSending(std::string path, common::TransferType type, FileInfoCallback callback) override
    {
        common::FileTransferInfo info;
        info.path = std::move(path);
        info.transferType = type;
        callback(info);
    }
    void sendFile(std::string const&, FileInfoCallback&&, ProgressCallback&&) override {}
    void downloadFile(std::string const&, std::string const&, ProgressCallback&&) override {}
    void updateFileProgress(std::string const&, std::int64_t) override {}
    void addFileInfo(std::string const&, common::FileTransferInfo) override {}
    void updateFileInfo(std::string const&, common::FileTransferInfo) override {}
    common::FileTransferInfo getFileInfo(std::string const&) override { return {}; }
};

bool stopsTheProcess(std::string const& text)
{
    const auto words = corvale::service::Diagnostics::tokenize(text.size() > 6 ? text.substr(6) : std::string());
    return !words.empty() && (words[0] == "sim_crash_service" || words[0] == "sim_mainthread_stuck");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzing::installQuietLogManager();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    const std::string text(reinterpret_cast<char const*>(data), size);
    if (stopsTheProcess(text))
        return 0;
    servicetest::FakeSessionController session;
    MapLayer params(common::IParams::AccessLevel::ReadWrite, {{"LogLevel", "2"},
                                                              {"SessionId", "s-1"},
                                                              {"FileBrowserPermission", "0"},
                                                              {"Salt", "salt-never-shown"}});
    NullIpc ipc;
    NullFileManager files;
    corvale::service::Diagnostics diagnostics(session, params, ipc, [](std::string const&) {}, files,
                                              common::ILogger::create("Diagnostics"));
    session.notify(&corvale::service::ISessionControllerClient::onSessionControllerChatMessageReceived, text, false);
    // Whatever the technician writes, the customer's consent and the secrets
    // stay as they were and out of every answer.
    if (params.getValue("FileBrowserPermission", {}) != "0" || params.getValue("Salt", {}) != "salt-never-shown")
        __builtin_trap();
    // An answer may echo what the technician wrote, so the secret counts as
    // shown only when the message did not hold it already.
    if (text.find("salt-never-shown") == std::string::npos)
        for (auto const& call : session.calls)
            if (call.find("salt-never-shown") != std::string::npos)
                __builtin_trap();
    return 0;
}
