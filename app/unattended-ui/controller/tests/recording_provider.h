/*
 * Implements every window-provider callback by appending one text line to `calls`, so a test can
 * compare the exact sequence of requests the controller made. Arguments are written into the line:
 * enums as their integer values, booleans as true or false, strings as given, and the device id
 * only when present. The proxy-credentials request and both confirmation requests keep the answer
 * they carry in a public field, where the test can invoke it later.
 */
#pragma once
// A window provider that writes down every call it gets, one line each
// ("connectionChanged 2 dev-1"), and keeps the answers the controller handed
// it so the test can play the customer.

#include <string>
#include <vector>

#include "unattended-ui-controller/unattended_ui_provider.h"

namespace unattendeduitest {

class RecordingProvider final : public corvale::unattended::IUnattendedUiProvider {
public:
    // With no device id the line ends after the state number, with no trailing space, so
    // "connectionChanged 2" and "connectionChanged 2 dev-1" are told apart.
    void connectionChanged(ConnectionState state, boost::optional<std::string> deviceId) override
    {
        record("connectionChanged " + std::to_string(state) + (deviceId ? " " + *deviceId : ""));
    }
    void networkStateChanged(interprocess::ipcmessages::NetworkDiagnosticTestResult result) override
    {
        // Issue and severity are cast to their integer values, so expectations are written with
        // numbers and not enumerator names.
        record("networkStateChanged " + result.testName + " " + std::to_string(static_cast<int>(result.issue)) + " "
               + std::to_string(static_cast<int>(result.severity)));
    }
    void newVersionAvailable(std::string version) override { record("newVersionAvailable " + version); }
    // These overrides are const in the interface, so recording from them relies on `calls` being
    // mutable.
    void logonCredentialsStored() const override { record("logonCredentialsStored"); }
    void logonCredentialsStoreFailed() const override { record("logonCredentialsStoreFailed"); }
    void logonCredentialsRevoked() const override { record("logonCredentialsRevoked"); }
    void logonCredentialsRevokeFailed() const override { record("logonCredentialsRevokeFailed"); }
    void sessionStateChanged(bool running) override
    {
        record(std::string("sessionStateChanged ") + (running ? "true" : "false"));
    }
    void getProxyCredentialsDialog(std::string const& description, ProxyAnswer&& answer) override
    {
        record("getProxyCredentialsDialog " + description);
        // Only the latest proxy answer is held; a second request before the test answers replaces
        // the first.
        proxyAnswer = std::move(answer);
    }
    void showAppletDownloadMessage(interprocess::ipcmessages::AppletDownloadStatus::Status status) const override
    {
        record("showAppletDownloadMessage " + std::to_string(static_cast<int>(status)));
    }
    void hideTrayIcon() override { record("hideTrayIcon"); }
    void publicKeyAndCompanyIdMismatch() override { record("publicKeyAndCompanyIdMismatch"); }
    void deviceManagementNotAvailable() override { record("deviceManagementNotAvailable"); }
    void provisioningSslError(std::string const& details) override { record("provisioningSslError " + details); }
    void showInFileBrowser(std::string const& path) override { record("showInFileBrowser " + path); }
    void enableCreateTicket(bool enable) override
    {
        record(std::string("enableCreateTicket ") + (enable ? "true" : "false"));
    }
    void openUrl(std::string const& url) override { record("openUrl " + url); }
    void setDelegateForSystray() override { record("setDelegateForSystray"); }
    void getUninstallConfirmDialog(Confirmation&& answer) override
    {
        record("getUninstallConfirmDialog");
        // Uninstall and generic confirmations share this one slot, so whichever request came last
        // is the one the test answers.
        confirmation = std::move(answer);
    }
    // Title and text are ignored, so tests cannot tell two confirm dialogs apart by their wording.
    void getConfirmDialog(std::wstring const&, std::wstring const&, Confirmation&& answer) override
    {
        record("getConfirmDialog");
        confirmation = std::move(answer);
    }
    void getPermissionRequestDialog() override { record("getPermissionRequestDialog"); }
    void allPermissionGranted() override { record("allPermissionGranted"); }
    void permissionGranted(interprocess::ipcmessages::PermissionsGranted::PermissionType type) override
    {
        record("permissionGranted " + std::to_string(static_cast<int>(type)));
    }
    void showAbout() override { record("showAbout"); }
    void updatePopupMenu(bool enable) override { record(std::string("updatePopupMenu ") + (enable ? "true" : "false")); }

    // Mutable so the const callbacks above can append to it; tests read and may clear it directly.
    mutable std::vector<std::string> calls;
    ProxyAnswer proxyAnswer;
    Confirmation confirmation;

private:
    // Takes the line by value and moves it in, so each caller's temporary string is not copied
    // again.
    void record(std::string call) const { calls.push_back(std::move(call)); }
};

} // namespace unattendeduitest
