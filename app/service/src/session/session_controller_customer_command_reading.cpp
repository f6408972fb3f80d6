// The technician's commands for the customer's machine: polling of machine
// figures, elevation, credentials, the unattended installation, the
// clipboard, screen blanking, wallpaper, screen capturer, remote-control
// permission, login and the cursor. What needs the customer's answer asks
// the session window and completes later (session_controller_customer_commands.cpp).

#include <fmt/format.h>

#include <protocol/schema/backend_channel_generated.h>

#include "common/logging/ilogger.h"
#include "common/metrics/tags.h"
#include "common/util/identifiers.h"
#include "protocol_text.h"
#include "service/session/session_controller.h"
#include "service/session/session_params.h"

namespace corvale::service {

namespace CustomerCommands = KinloProtocol::Customer::CustomerCommands;

// Logs each command by its schema name, or "Unknown" when the lookup gives an empty name. It then
// either queues a controller event, notifies observers at once, or posts a task that notifies
// them.
void SessionController::onCustomerCommandReceived(CustomerCommands::CustomerCommandPayload const* payload)
{
    if (payload == nullptr)
        return;
    const auto type = payload->command_type();
    const char* name = CustomerCommands::EnumNameCustomerCommand(type);
    logger_->info("customer command received: '%s'", *name != '\0' ? name : "Unknown");

    switch (type) {
    case CustomerCommands::CustomerCommand_StartSystemInfoPolling:
        queueEvent(Event::ReceiveStartSystemInfoPolling);
        break;
    case CustomerCommands::CustomerCommand_StopSystemInfoPolling:
        queueEvent(Event::ReceiveStopSystemInfoPolling);
        break;
    case CustomerCommands::CustomerCommand_ServiceModeRequest: {
        auto const* request = payload->command_as_ServiceModeRequest();
        if (request == nullptr)
            break;
        logger_->trace("ServiceModeRequest");
        // A flow id from the backend is kept as given; otherwise a fresh GUID is used. The id is
        // stored in the session parameters before the metric is collected and observers are told.
        std::string flowId = textOf(request->elevationFlowId());
        if (!flowId.empty()) {
            logger_->debug("Using elevationFlowId %s", flowId.c_str());
        } else {
            flowId = common::util::generateGuid();
            logger_->debug("Using generated elevationFlowId %s", flowId.c_str());
        }
        sessionParams_.SetElevationFlowId(flowId);
        collectElevationMetric(common::metrics::Tag::Health::ElevationRequestReceived);
        notifyObservers(&ISessionControllerClient::onSessionControllerServiceModeRequestReceived,
                        textOf(request->userName()), textOf(request->password()));
        break;
    }
    case CustomerCommands::CustomerCommand_UserCredentialRequest:
        notifyObservers(&ISessionControllerClient::onSessionControllerUserCredentialRequest);
        break;
    case CustomerCommands::CustomerCommand_UnattendedInstallRequest: {
        auto const* request = payload->command_as_UnattendedInstallRequest();
        // One question at a time: the customer is still deciding.
        if (request == nullptr || unattendedInstallRequested_)
            break;
        const std::string downloadUrl = textOf(request->downloadUrl());
        const std::string arguments = textOf(request->additionalCmdArgs());
        logger_->info("UnattendedInstallRequest message received with downloadUrl: '%s', additionalCmdArgs: '%s'",
                      downloadUrl.c_str(), arguments.c_str());
        unattendedInstallRequested_ = true;
        unattendedInstallArgs_ = arguments;
        unattendedDownloadUrl_ = downloadUrl;
        // The starting session id is appended to the saved arguments. For example, arguments "-x"
        // with id 3 become "-x -WtsStartingSessionId 3".
        if (sessionParams_.HasWtsStartingSessionId())
            unattendedInstallArgs_ += fmt::format(" -WtsStartingSessionId {}", sessionParams_.GetWtsStartingSessionId());
        logger_->info("UnattendedInstallRequest saved args: '%s'", unattendedInstallArgs_.c_str());
        // Remote control is paused before the session window asks the customer about the
        // installation.
        notifyClientsPauseRc(RcStateChange::PauseStarted);
        sendToSessionWindow(interprocess::ipcmessages::UnattendedPermissionRequest{});
        break;
    }
    case CustomerCommands::CustomerCommand_SetClipboardText:
        if (auto const* clipboard = payload->command_as_SetClipboardText())
            notifyObservers(&ISessionControllerClient::onSessionControllerSetTextClipboardReceived,
                            textOf(clipboard->text()), clipboard->forcePaste());
        break;
    case CustomerCommands::CustomerCommand_InjectH7MV4Credentials:
        logger_->debug("Inject h7mv4 credentials arrived");
        notifyObservers(&ISessionControllerClient::onSessionControllerInjectH7MV4Credentials);
        break;
    case CustomerCommands::CustomerCommand_SetBlankScreen: {
        // Blanking applies only to sessions from UA; otherwise the command is logged and dropped.
        // A missing body means disable.
        if (!sessionParams_.IsSessionFromUA()) {
            logger_->warning("SetBlankScreen - feature not available.");
            break;
        }
        auto const* blank = payload->command_as_SetBlankScreen();
        const bool enable = blank != nullptr && blank->enable();
        postTask([this, enable] {
            if (enable)
                notifyObservers(&ISessionControllerClient::onSessionControllerStartScreenBlanking);
            else
                notifyObservers(&ISessionControllerClient::onSessionControllerStopScreenBlanking);
        });
        break;
    }
    case CustomerCommands::CustomerCommand_RemoteControlPermissionRequest:
        // The stored technician name changes only when the request carries one. Otherwise the
        // event is queued with the previous name.
        if (auto const* request = payload->command_as_RemoteControlPermissionRequest();
            request != nullptr && request->agentName() != nullptr)
            technicianName_ = request->agentName()->str();
        queueEvent(Event::RemoteControlPermissionRequest, std::string(technicianName_));
        break;
    case CustomerCommands::CustomerCommand_ToggleWallpaper: {
        auto const* wallpaper = payload->command_as_ToggleWallpaper();
        // A missing body counts as false, which disables the wallpaper.
        const bool restore = wallpaper != nullptr && wallpaper->enable();
        postTask([this, restore] {
            if (restore)
                notifyObservers(&ISessionControllerClient::onSessionControllerRestoreWallpaper);
            else
                notifyObservers(&ISessionControllerClient::onSessionControllerDisableWallpaper);
        });
        break;
    }
    case CustomerCommands::CustomerCommand_SelectScreenCapturer: {
        auto const* capturer = payload->command_as_SelectScreenCapturer();
        // A true value disables desktop duplication. False or a missing body enables it.
        const bool screenServer = capturer != nullptr && capturer->value();
        postTask([this, screenServer] {
            if (screenServer)
                notifyObservers(&ISessionControllerClient::onSessionControllerDisableDesktopDuplication);
            else
                notifyObservers(&ISessionControllerClient::onSessionControllerEnableDekstopDuplication);
        });
        break;
    }
    case CustomerCommands::CustomerCommand_LoginRequest:
        notifyObservers(&ISessionControllerClient::onSessionControllerLoginRequestReceived);
        break;
    case CustomerCommands::CustomerCommand_SetCursor: {
        auto const* cursor = payload->command_as_SetCursor();
        // A missing body yields 0.0, which is in range, so the cursor is set fully to 0. The range
        // is inclusive: 1.5 is refused and logged, and NaN fails both comparisons, so it is logged
        // too.
        const float transparency = cursor != nullptr ? cursor->transparency() : 0.0F;
        if (transparency >= 0.0F && transparency <= 1.0F)
            notifyObservers(&ISessionControllerClient::onSessionControllerSetCursor, transparency);
        else
            logger_->warning(
                "%s",
                fmt::format("Invalid value for transparency: {} (valid values are in range [0.0, 1.0])", transparency)
                    .c_str());
        break;
    }
    default: // only logged
        break;
    }
}

} // namespace corvale::service
