/*
 * Connects the agent and its UI process for autologon credentials. It observes IPC: when the UI
 * connects and the stored flag is present, it tells the UI so; store and revoke requests from
 * listed senders are written to or removed from the safe store, and each gets a success or failure
 * reply. The UI role is fixed at construction from the Offline param.
 */
#include "unattended/ui/iuser_interface_controller.h"

#include <array>

#include "common/application/application_type.h"
#include "common/logging/ilogger.h"
#include "common/taskscheduler/itask_queue.h"
#include "common/util/encoding.h"
#include "interprocess/iipc_controller.h"
#include "interprocess/messages/ipcmessages.h"
#include "interprocess/messages/senders.h"
#include "service-runtime/params/iparams.h"
#include "service-runtime/safestore/safe_store.h"

namespace corvale::unattended {

namespace {

using common::ApplicationType;
namespace messages = interprocess::ipcmessages;

constexpr const char* kCredentialsStored = "CredentialsStored";
constexpr const char* kUsername = "Username";
constexpr const char* kPassword = "Password";

class UserInterfaceController final : public IUserInterfaceController, public interprocess::IIpcControllerClient {
public:
    UserInterfaceController(common::IParams const& params, common::ISafeStore& safeStore,
                            interprocess::IIpcController& ipc, std::unique_ptr<common::ILogger> logger)
        : safeStore_(safeStore),
          ipc_(ipc),
          logger_(std::move(logger)),
          uiRole_(params.tryGetValueAs<bool>("Offline").value_or(false) ? ApplicationType::CustomerAttendedAppUi
                                                                         : ApplicationType::UnattendedUi)
    {
        // Registered here and removed in the destructor, so the IPC controller calls this object
        // only while it exists.
        ipc_.addObserver(this);
    }

    ~UserInterfaceController() override { ipc_.removeObserver(this); }

    void sendIpcMessageToUi(std::string const& text) override { ipc_.send(uiRole_, text); }
    // The sync variant sends exactly as the plain one does.
    void sendSyncIpcMessageToUi(std::string const& text) override { ipc_.send(uiRole_, text); }

    void onIpcClientConnected(std::string const& peerName) override
    {
        // A prefix match, so any peer name that begins with the UI role's text counts.
        if (peerName.starts_with(common::ToString(uiRole_)) && safeStore_.hasValue(kCredentialsStored))
            send(messages::AutologonCredentialsStored{});
    }

    void onIpcClientMessageReceived(ApplicationType const& from, std::string const& json) override
    {
        // The checker speaks a message set of its own.
        if (from == ApplicationType::NetworkChecker)
            return;
        const auto message = messages::IpcMessage::FromString(json);
        const bool store = message.get<messages::StoreAutologonCredentials>() != nullptr;
        const bool revoke = message.get<messages::RevokeAutologonCredentials>() != nullptr;
        // Messages other than store and revoke are ignored without a reply.
        if (!store && !revoke)
            return;
        // A store or revoke from a role not listed as its sender is logged and dropped without a
        // reply.
        if (!messages::isListedSender(message, from)) {
            logger_->warning("Ignoring %s from %s, which does not send it",
                             std::string(messages::messageName(message)).c_str(), common::ToString(from).c_str());
            return;
        }
        if (store)
            storeCredentials(*message.get<messages::StoreAutologonCredentials>());
        else
            revokeCredentials();
    }

private:
    // The user name and password first, the flag last; whatever a failed
    // store wrote is removed again, so the flag never stands for a half store.
    void storeCredentials(messages::StoreAutologonCredentials const& request)
    {
        std::vector<const char*> written;
        // Records each key it set, so a rollback removes only what this call wrote.
        auto write = [&](const char* key, std::string const& value) {
            if (!safeStore_.setValue(key, value, false))
                return false;
            written.push_back(key);
            return true;
        };
        bool stored = true;
        // If the username or password is missing, neither is written and only the flag is set.
        if (request.username && request.password) {
            // With &&, the password is not written when the username write fails.
            stored = write(kUsername, common::util::toBase64(request.username->sensitive)) &&
                     write(kPassword, common::util::toBase64(request.password->sensitive));
        }
        if (stored) {
            stored = safeStore_.setValueAs<bool>(kCredentialsStored, true);
            if (stored)
                written.push_back(kCredentialsStored);
        }
        if (stored) {
            logger_->info("Store autologin credentials succeeded");
            send(messages::AutologonCredentialsStored{});
            return;
        }
        // Rollback removals are not checked; the failure reply is sent regardless.
        for (const char* key : written)
            safeStore_.removeValue(key);
        logger_->error("Store autologin credentials failed");
        send(messages::AutologonCredentialsStoreFailed{});
    }

    // Each entry on its own; one that is not there counts as removed, so a
    // revoke that failed half-way can be repeated.
    void revokeCredentials()
    {
        bool revoked = true;
        // The flag comes first in the order, ahead of the username and password.
        for (const char* key : std::array{kCredentialsStored, kUsername, kPassword}) {
            // A key that is absent counts as removed; only a failed removal of a present key marks
            // the revoke as failed.
            if (safeStore_.hasValue(key) && !safeStore_.removeValue(key))
                revoked = false;
        }
        if (revoked) {
            logger_->info("Revoke autologin credentials succeeded");
            send(messages::AutologonCredentialsRevoked{});
        } else {
            logger_->error("Revoke autologin credentials failed");
            send(messages::AutologonCredentialsRevokeFailed{});
        }
    }

    template <class Record>
    void send(Record const& record)
    {
        // Each reply record is wrapped in an IpcMessage and sent to the UI role as a string.
        sendIpcMessageToUi(messages::IpcMessage(record).ToString());
    }

    common::ISafeStore& safeStore_;
    interprocess::IIpcController& ipc_;
    std::unique_ptr<common::ILogger> logger_;
    const ApplicationType uiRole_;
};

} // namespace

std::unique_ptr<IUserInterfaceController> IUserInterfaceController::create(common::IParams const& params,
                                                                          common::ISafeStore& safeStore,
                                                                          interprocess::IIpcController& ipc,
                                                                          std::unique_ptr<common::ITaskQueue>,
                                                                          std::unique_ptr<common::ILogger> logger)
{
    return std::make_unique<UserInterfaceController>(params, safeStore, ipc, std::move(logger));
}

} // namespace corvale::unattended
