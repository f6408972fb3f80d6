/*
 * Test doubles for the session controller's collaborators: the backend connection, the
 * interprocess endpoint, the session REST calls, the installer, the file manager, the machine's
 * identity and desktop session, and an observer of the controller. Most doubles store requests,
 * with their callbacks, in public vectors or maps instead of acting on them, so the test inspects
 * them and later runs the callbacks itself to play the far side. For the interprocess peers the
 * test calls `deliver`, `connectPeer` and the like, which notify observers. `RecordingClient`
 * turns each notification it receives into one text line for the test to match.
 */
#pragma once
// Collaborators of the session controller for its tests: each records what it
// is told and lets the test play the other side.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "backend-session/applet_messages.h"
#include "connection/iconnection_controller.h"
#include "fake_connection_controller.h"
#include "interprocess/iipc_controller.h"
#include "osapi/desktop_session.h"
#include "osapi/machine_identity.h"
#include "osapi/network_identity.h"
#include "unused_proxy_authenticator.h"
#include "service/filemanager/ifile_manager.h"
#include "service/installer/iunattended_installer.h"
#include "service/session/isession_api_endpoint_calls.h"
#include "service/session/isession_controller.h"
#include "service-runtime/roles/stop_reason.h"

namespace servicetest {

// The backend connection: requests become lines of `calls`; messages are
// read as the backend reads them and kept with their completions, which the
// test runs when it decides the message has gone out.
class FakeConnectionController final : public connectiontest::FakeConnectionController<backend::AppletMessage> {
public:
    // Gives the base a reader that decodes each outgoing byte buffer with the backend's own
    // `readAppletMessage` and then copies the raw bytes into the result, so a test can check both
    // the decoded fields and the exact bytes.
    FakeConnectionController()
        : connectiontest::FakeConnectionController<backend::AppletMessage>([](std::vector<std::uint8_t> const& bytes) {
              // The view only borrows `bytes` for the decode; the copy into `read.bytes` below is
              // what the result keeps.
              auto read = backend::readAppletMessage(
                  std::string_view(reinterpret_cast<char const*>(bytes.data()), bytes.size()));
              read.bytes.assign(bytes.begin(), bytes.end());
              return read;
          })
    {
    }

    // The summaries of what was sent, in order.
    std::vector<std::string> sentSummaries() const
    {
        // Walks the base's `sent` list in its order, taking only each message's summary.
        std::vector<std::string> summaries;
        for (auto const& item : sent)
            summaries.push_back(item.message.summary);
        return summaries;
    }
    // Same order as `sentSummaries`, so index i in both lists names the same message.
    std::vector<std::string> sentNames() const
    {
        std::vector<std::string> names;
        for (auto const& item : sent)
            names.push_back(item.message.name);
        return names;
    }
};

// The interprocess endpoint: what is sent, to whom; the test delivers
// messages from peers.
class FakeIpcController final : public interprocess::IIpcController {
public:
    // Every send in call order, with its recipient; nothing is delivered anywhere.
    std::vector<std::pair<common::ApplicationType, std::string>> sent;

    // Connection management does nothing; peers appear only through `connectPeer` and
    // `disconnectPeer`.
    void startServer() override {}
    void send(common::ApplicationType const& to, std::string const& json) override { sent.emplace_back(to, json); }
    void connectToService(std::string const&) override {}
    void disconnectApplication(common::ApplicationType const&) override {}
    void disconnectAndStop() override {}

    // Plays a peer sending `json` to the service: observers get it as if it arrived over the
    // endpoint from application `from`.
    void deliver(common::ApplicationType from, std::string const& json)
    {
        notifyObservers(&interprocess::IIpcControllerClient::onIpcClientMessageReceived, from, json);
    }
    void connectPeer(std::string const& name)
    {
        notifyObservers(&interprocess::IIpcControllerClient::onIpcClientConnected, name);
    }
    void disconnectPeer(std::string const& name)
    {
        notifyObservers(&interprocess::IIpcControllerClient::onIpcClientDisconnected, name);
    }
    // Announces the server as listening at a fixed path; no socket is opened.
    void reportListening() { notifyObservers(&interprocess::IIpcControllerClient::onIpcServerListening, std::string("/var/tmp/Attended")); }
};

// The session REST calls: host requests are kept with their callbacks.
class FakeSessionApi : public corvale::service::ISessionApiEndpointCalls {
public:
    // One pending host lookup; the test answers it by calling `callback` with the result it wants
    // to simulate.
    struct HostRequest {
        std::string baseUrl;
        std::string sessionId;
        HostAddressCallback callback;
    };
    std::vector<HostRequest> hostRequests;
    // While set, host requests fail at once: the call returns false and nothing is kept, so no
    // callback will come.
    bool refuse = false;

    bool requestSessionBackendHostAddress(std::string const& baseUrl, std::string const& sessionId,
                                          HostAddressCallback callback) override
    {
        if (refuse)
            return false;
        hostRequests.push_back({baseUrl, sessionId, std::move(callback)});
        return true;
    }
    // The remaining calls refuse without keeping their callbacks, so code waiting on them never
    // hears back.
    bool requestSessionParameters(std::string const&, std::string const&, TextCallback) override { return false; }
    bool checkForNewVersion(std::string const&, NewVersionCallback) override { return false; }
    bool downloadNewVersion(std::string const&, BytesCallback) override { return false; }
    bool requestAppletDownloadParam(std::string const&, std::string const&, DownloadAppletCallback) override
    {
        return false;
    }
    bool requestLegacySessionParameters(std::string const&, TextCallback) override { return false; }
};

class FakeInstaller final : public corvale::service::IUnattendedInstaller {
public:
    // A kept install request; the fake never runs `callback`, so the test decides when and how
    // installation ends.
    struct Request {
        std::string url;
        std::string arguments;
        Callback callback;
    };
    std::vector<Request> requests;

    void installUnattended(std::string const& url, std::string const& arguments, Callback callback) override
    {
        requests.push_back({url, arguments, std::move(callback)});
    }
};

// The file manager: listings, prepared sendings, uploads and downloads are
// kept with their callbacks, which the test runs as the file manager would;
// records are kept as the file manager keeps them.
class FakeFileManager final : public corvale::service::filemanagerV1::IFileManager {
public:
    struct Listing {
        std::string path;
        FolderContentCallback callback;
    };
    struct Preparation {
        std::string path;
        common::TransferType type;
        FileInfoCallback callback;
    };
    struct Upload {
        std::string guid;
        FileInfoCallback finished;
        ProgressCallback progress;
    };
    struct Download {
        std::string guid;
        std::string targetPath;
        ProgressCallback progress;
    };
    // One vector per kind of request, each in call order; a test finds the entry and runs its
    // callbacks to play the file manager.
    std::vector<Listing> listings;
    std::vector<Preparation> preparations;
    std::vector<Upload> uploads;
    std::vector<Download> downloads;
    std::vector<std::pair<std::string, std::int64_t>> progressUpdates;
    // Transfer records by guid, created only by `addFileInfo`; update and progress calls change
    // existing entries but never create one.
    std::map<std::string, common::FileTransferInfo> records;
    // "add <guid>", "update <guid>", "send <guid>", in order.
    std::vector<std::string> calls;

    void getFolderContentAsync(std::string const& path, FolderContentCallback callback) override
    {
        listings.push_back({path, std::move(callback)});
    }
    void prepareFileSending(std::string path, common::TransferType type, FileInfoCallback callback) override
    {
        preparations.push_back({std::move(path), type, std::move(callback)});
    }
    void sendFile(std::string const& guid, FileInfoCallback&& finished, ProgressCallback&& progress) override
    {
        // Logged before storing, so `calls` shows where the send fell among adds and updates, e.g.
        // "add g1", "update g1", "send g1".
        calls.push_back("send " + guid);
        uploads.push_back({guid, std::move(finished), std::move(progress)});
    }
    // Downloads are kept but not logged in `calls`.
    void downloadFile(std::string const& guid, std::string const& targetPath, ProgressCallback&& progress) override
    {
        downloads.push_back({guid, targetPath, std::move(progress)});
    }
    void updateFileProgress(std::string const& guid, std::int64_t progress) override
    {
        progressUpdates.emplace_back(guid, progress);
        // Progress for an unknown guid lands only in `progressUpdates`.
        if (auto const found = records.find(guid); found != records.end())
            found->second.progress = progress;
    }
    void addFileInfo(std::string const& guid, common::FileTransferInfo info) override
    {
        calls.push_back("add " + guid);
        // `try_emplace` leaves an existing record alone: a second add with the same guid is logged
        // but keeps the first info.
        records.try_emplace(guid, std::move(info));
    }
    void updateFileInfo(std::string const& guid, common::FileTransferInfo info) override
    {
        calls.push_back("update " + guid);
        // An update for an unknown guid is logged but adds no record, so a later `getFileInfo`
        // returns an empty one.
        if (auto const found = records.find(guid); found != records.end())
            found->second = std::move(info);
    }
    common::FileTransferInfo getFileInfo(std::string const& guid) override
    {
        auto const found = records.find(guid);
        // Unknown guids give a default-constructed info rather than an error.
        return found != records.end() ? found->second : common::FileTransferInfo{};
    }
};

using qtplatformtest::UnusedProxyAuthenticator;

// The machine's name and addresses, as the join request states them.
class FakeNetworkIdentity final : public osapi::INetworkIdentity {
public:
    // Empty unless the test fills it; returned as a copy on each call.
    std::vector<osapi::InterfaceAddress> addresses;
    std::string name = "customer-mac";

    std::vector<osapi::InterfaceAddress> interfaceAddresses() const override { return addresses; }
    std::string hostName() const override { return name; }
};

class FakeMachineIdentity final : public osapi::IMachineIdentity {
public:
    // A fixed serial, the same on every call.
    std::string platformSerialNumber() const override { return "C02XYZ"; }
};

// The console's session, as the test sets it.
class FakeDesktopSession final : public osapi::IDesktopSession {
public:
    // A console user named "ann" with uid and gid 1000; a test changes `current` to simulate
    // another state.
    osapi::DesktopSessionState current{osapi::ConsoleUser{"ann", 1000, 1000}, false, false};

    osapi::DesktopSessionState state() const override { return current; }
    // The handler is discarded, so changes to `current` reach the controller only when it calls
    // `state()` again.
    void watch(ChangeHandler) override {}
    void stopWatching() override {}
};

// Every notification an observer receives, as one line each.
class RecordingClient final : public corvale::service::ISessionControllerClient {
public:
    // Some notifications are const members.
    mutable std::vector<std::string> heard;

    // Exact whole-line match; `count` below tells how many times a line was heard, for checking
    // that a notification came once and not twice.
    bool has(std::string const& line) const { return std::find(heard.begin(), heard.end(), line) != heard.end(); }
    std::size_t count(std::string const& line) const
    {
        return static_cast<std::size_t>(std::count(heard.begin(), heard.end(), line));
    }

    void onSessionControllerConnecting(bool reconnecting) override
    {
        heard.push_back(reconnecting ? "connecting again" : "connecting");
    }
    void onSessionControllerConnected(interprocess::ipcmessages::ProxyInfo proxy) override
    {
        // Address "proxy", port 8080 and user "bob" give "connected via 'proxy:8080' user 'bob'".
        heard.push_back(fmt::format("connected via '{}:{}' user '{}'", proxy.address, proxy.port,
                                    proxy.user.sensitive));
    }
    void onSessionControllerPickedUp() override { heard.push_back("picked up"); }
    void onSessionControllerHold() override { heard.push_back("hold"); }
    void onSessionControllerDisconnecting(common::AttendedStopReason const& reason) override
    {
        heard.push_back("disconnecting " + common::toString(reason.type()));
    }
    void onSessionControllerDone(common::AttendedStopReason const& reason) override
    {
        heard.push_back("done " + common::toString(reason.type()));
    }
    void onSessionControllerRebootRequestReceived(common::reboot::RebootMode mode) override
    {
        heard.push_back("reboot " + common::reboot::toString(mode));
    }
    void onSessionControllerLoginRequestReceived() override { heard.push_back("login request"); }
    void onSessionControllerPauseRcRequested() override { heard.push_back("pause rc"); }
    void onSessionControllerResumeRcRequested() override { heard.push_back("resume rc"); }
    void onSessionControllerApplyPingSettings(unsigned period, unsigned timeout) override
    {
        heard.push_back(fmt::format("ping settings {} {}", period, timeout));
    }
    void onSessionControllerSetCursor(float transparency) override
    {
        // fmt prints the shortest form of the float, so 0.5 reads "cursor 0.5".
        heard.push_back(fmt::format("cursor {}", transparency));
    }
    void onSessionControllerStopScreenBlanking() override { heard.push_back("stop screen blanking"); }
    void onSessionControllerStartScreenBlanking() override { heard.push_back("start screen blanking"); }
    void onSessionControllerRemoteControlPermissionRequest(std::string const& agentName) override
    {
        heard.push_back("permission request from '" + agentName + "'");
    }
    void onSessionControllerRemoteControlHidePermissionRequest() const override
    {
        heard.push_back("hide permission request");
    }
    void onSessionControllerSessionAccepted(std::set<Feature> features) override
    {
        // The set is walked in ascending order, so features 3 and 1 produce "accepted with
        // features [1, 3]" whatever order they were added in.
        std::vector<int> numbers(features.begin(), features.end());
        heard.push_back(fmt::format("accepted with features [{}]", fmt::join(numbers, ", ")));
    }
    void onSessionControllerMediaMessageReceived(std::string const& message) override
    {
        heard.push_back("media '" + message + "'");
    }
    void onSessionControllerServiceModeRequestReceived(std::string userName, std::string password) override
    {
        heard.push_back("service mode for '" + userName + "' '" + password + "'");
    }
    void onSessionControllerUserCredentialRequest() override { heard.push_back("user credentials"); }
    void onSessionControllerSystemInfoStartPollRequestReceived() override { heard.push_back("start polling"); }
    void onSessionControllerSystemInfoStopPollRequestReceived() override { heard.push_back("stop polling"); }
    void onSessionControllerOpenWebsite(std::string browser, std::string url) override
    {
        heard.push_back("website '" + url + "' in '" + browser + "'");
    }
    void onSessionControllerChatMessageReceived(std::string text, bool history) override
    {
        // fmt writes a bool as true or false, unlike the 1 or 0 of `std::to_string` in the fake
        // controller: "chat 'hi' history false".
        heard.push_back(fmt::format("chat '{}' history {}", text, history));
    }
    void onSessionControllerFileBrowserPermissionRequested() override { heard.push_back("file browser permission"); }
    void onSessionControllerResetRcPauseRequested() override { heard.push_back("reset rc pause"); }
    void onSessionControllerScreenShare(interprocess::ipcmessages::ScreenShare::State state) override
    {
        // The state appears as its number, so a test's expected line must use the enum's numeric
        // value.
        heard.push_back(fmt::format("screen share {}", static_cast<int>(state)));
    }
    void onSessionControllerInjectH7MV4Credentials() override { heard.push_back("inject credentials"); }
    void onSessionControllerForcePasteRequest() override { heard.push_back("force paste"); }
    void onSessionControllerDisableWallpaper() override { heard.push_back("disable wallpaper"); }
    void onSessionControllerRestoreWallpaper() override { heard.push_back("restore wallpaper"); }
    void onSessionControllerSetVideoSettings(interprocess::ipcmessages::SetVideoSettings const& settings) override
    {
        // Each of the four optional settings adds a part, or "-" when absent: bandwidth 500 to
        // 2000 with only level 2 also set gives "video kbps 500-2000 size - level 2 fps -".
        std::string line = "video";
        line += settings.bandwidth ? fmt::format(" kbps {}-{}", settings.bandwidth->minBandwidthInKbps,
                                                 settings.bandwidth->maxBandwidthInKbps)
                                   : " kbps -";
        line += settings.resolution ? fmt::format(" size {}x{}", settings.resolution->width, settings.resolution->height)
                                    : " size -";
        // Level and fps are cast to int before formatting, so they print as numbers.
        line += settings.level ? fmt::format(" level {}", static_cast<int>(*settings.level)) : " level -";
        line += settings.fps ? fmt::format(" fps {}", static_cast<int>(*settings.fps)) : " fps -";
        heard.push_back(line);
    }
    void onSessionControllerDisableDesktopDuplication() override { heard.push_back("disable desktop duplication"); }
    void onSessionControllerEnableDekstopDuplication() override { heard.push_back("enable desktop duplication"); }
    void onSessionControllerEnableClipboardSyncReceived(bool enable) override
    {
        // Reads "clipboard sync true" or "clipboard sync false".
        heard.push_back(fmt::format("clipboard sync {}", enable));
    }
    void onSessionControllerSetTextClipboardReceived(std::string const& text, bool forcePaste) override
    {
        heard.push_back(fmt::format("clipboard '{}' force paste {}", text, forcePaste));
    }
    void onSessionControllerSetSafeModeTimeout(std::chrono::minutes timeout) override
    {
        // Only the count of minutes is written: a five-minute timeout reads "safe mode timeout 5
        // min".
        heard.push_back(fmt::format("safe mode timeout {} min", timeout.count()));
    }
};

} // namespace servicetest
