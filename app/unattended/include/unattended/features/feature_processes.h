#pragma once
// The agent's feature processes as its session controller holds them: the
// system-information, file-manager, terminal, registry-editor and
// service-manager providers and the external-feature-module controller.
//
// On this system none of them runs a child process: the agent hands the
// session controller the inert implementations of
// unattended/features/inert_feature_processes.h. A provider that does call
// back reaches its delegate; only the system-information delegate has
// operations the session controller answers.

#include <cstdint>
#include <string>

#include "common/delegate.h"

namespace common {
struct OverallSystemInfo;
struct ZaravEvazHistory;

// Hears the system-information provider's reports; the session controller
// answers each with a ZaravEvaz reply over its link.
class ISystemInfoDelegate {
public:
    virtual ~ISystemInfoDelegate() = default;
    // The device's overall state, for the request `requestId`.
    virtual void onSystemInfoOverallSystemInfoRequested(OverallSystemInfo const& info, std::string requestId) = 0;
    virtual void onSystemInfoZaravEvazHistoryRequested(ZaravEvazHistory const& history) = 0;
};

// The other providers' delegates: no provider here calls them, so they carry
// no operation.
class IFileManagerDelegate {
public:
    virtual ~IFileManagerDelegate() = default;
};
class ITerminalDelegate {
public:
    virtual ~ITerminalDelegate() = default;
};
class IServiceManagerDelegate {
public:
    virtual ~IServiceManagerDelegate() = default;
};

namespace quenlocommands {
struct ExternalModuleCommand;
struct RemoteExecutionStartCommand;
} // namespace quenlocommands
} // namespace common

namespace corvale::quickview {

class ISystemInfo : public common::Delegate<common::ISystemInfoDelegate> {
public:
    ~ISystemInfo() override = default;
    virtual void sendZaravEvazUpdate(std::uint32_t interval, std::uint32_t duration, std::string requestId) = 0;
    virtual void sendZaravEvazHistory(std::uint32_t interval, std::uint32_t duration) = 0;
    virtual void ipcMessageReceived(std::string const& text) = 0;
    virtual void overseeProcess(bool on) = 0;
};

} // namespace corvale::quickview

namespace corvale::filemanager {

struct CreateEndpointRequest;

class IFileManagerProcess : public common::Delegate<common::IFileManagerDelegate> {
public:
    ~IFileManagerProcess() override = default;
    virtual void sendCreateEndpoint(CreateEndpointRequest const& request) = 0;
    virtual std::uint32_t activeSessionCount() const = 0;
    virtual void ipcMessageReceived(std::string const& text) = 0;
    virtual void overseeProcess(bool on) = 0;
};

} // namespace corvale::filemanager

namespace corvale::terminal {

struct CreateEndpointRequest;

class ITerminalProcess : public common::Delegate<common::ITerminalDelegate> {
public:
    ~ITerminalProcess() override = default;
    virtual void sendCreateEndpoint(CreateEndpointRequest const& request) = 0;
    virtual std::uint32_t activeSessionCount() const = 0;
    virtual void ipcMessageReceived(std::string const& text) = 0;
    virtual void overseeProcess(bool on) = 0;
};

} // namespace corvale::terminal

namespace corvale::servicemanager {

struct CreateEndpointRequest;

class IServiceManagerProcess : public common::Delegate<common::IServiceManagerDelegate> {
public:
    ~IServiceManagerProcess() override = default;
    virtual void sendCreateEndpoint(CreateEndpointRequest const& request) = 0;
    virtual std::uint32_t activeSessionCount() const = 0;
    virtual void ipcMessageReceived(std::string const& text) = 0;
    virtual void overseeProcess(bool on) = 0;
};

} // namespace corvale::servicemanager

namespace corvale::regedit {

struct CreateEndpointRequest;

class IRegistryEditorProcess {
public:
    virtual ~IRegistryEditorProcess() = default;
    virtual void sendCreateEndpointRequest(CreateEndpointRequest const& request) = 0;
    virtual void ipcMessageReceived(std::string const& text) = 0;
    virtual std::uint32_t getActiveSessionCount() const = 0;
};

} // namespace corvale::regedit

namespace corvale::unattended {

class IExternalFeatureModuleController {
public:
    virtual ~IExternalFeatureModuleController() = default;
    // The device's thing name, passed on at every connection of the link.
    virtual void thingNameUpdated(std::string const& thingName) = 0;
    virtual void forwardCommand(common::quenlocommands::ExternalModuleCommand const& command) = 0;
    virtual void forwardCommand(common::quenlocommands::RemoteExecutionStartCommand const& command) = 0;
    // The device token handler's token file.
    virtual void tokenFileAvailable(std::string const& path) = 0;
    virtual void urlUpdated(std::string const& first, std::string const& second) = 0;
    virtual void enableExternalFeatureModule(std::string const& module, bool enable) = 0;
    virtual void overseeProcess(bool on) = 0;
};

} // namespace corvale::unattended
