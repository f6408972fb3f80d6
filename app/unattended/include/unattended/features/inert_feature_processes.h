/*
 * Each class overrides one feature-process interface with empty bodies and keeps no state, so
 * instances can be made or dropped in any order, and no call depends on an earlier one.
 */
#pragma once
// The feature processes the agent hands its session controller on this
// system: every operation returns at once without effect, every session count
// is 0, and no delegate is ever called (so the ZaravEvaz replies are never
// asked for).

#include "unattended/features/feature_processes.h"

namespace corvale::unattended {

class SystemInfoProcess final : public quickview::ISystemInfo {
public:
    // The ids and text are ignored, so an update or history request for any id produces no reply.
    void sendZaravEvazUpdate(std::uint32_t, std::uint32_t, std::string) override {}
    void sendZaravEvazHistory(std::uint32_t, std::uint32_t) override {}
    void ipcMessageReceived(std::string const&) override {}
    // The flag is ignored; this class starts no process, so there is nothing for it to turn on or
    // off.
    void overseeProcess(bool) override {}
};

class FileManagerProcess final : public filemanager::IFileManagerProcess {
public:
    void sendCreateEndpoint(filemanager::CreateEndpointRequest const&) override {}
    // Stays 0 even after sendCreateEndpoint, because the request is dropped and no session is
    // created.
    std::uint32_t activeSessionCount() const override { return 0; }
    void ipcMessageReceived(std::string const&) override {}
    void overseeProcess(bool) override {}
};

class TerminalProcess final : public terminal::ITerminalProcess {
public:
    void sendCreateEndpoint(terminal::CreateEndpointRequest const&) override {}
    std::uint32_t activeSessionCount() const override { return 0; }
    void ipcMessageReceived(std::string const&) override {}
    void overseeProcess(bool) override {}
};

class ServiceManagerProcess final : public servicemanager::IServiceManagerProcess {
public:
    void sendCreateEndpoint(servicemanager::CreateEndpointRequest const&) override {}
    // As with the file manager and terminal, the count is 0 whatever endpoints were requested.
    std::uint32_t activeSessionCount() const override { return 0; }
    void ipcMessageReceived(std::string const&) override {}
    void overseeProcess(bool) override {}
};

// There is no registry to edit here.
class NullRegistryEditorProcess final : public regedit::IRegistryEditorProcess {
public:
    void sendCreateEndpointRequest(regedit::CreateEndpointRequest const&) override {}
    void ipcMessageReceived(std::string const&) override {}
    // Its interface names this getActiveSessionCount rather than activeSessionCount; it likewise
    // returns 0.
    std::uint32_t getActiveSessionCount() const override { return 0; }
};

class ExternalFeatureModuleControllerProcess final : public IExternalFeatureModuleController {
public:
    void thingNameUpdated(std::string const&) override {}
    // Both forwardCommand overloads drop their command, so neither an external-module command nor
    // a remote-execution start has any effect.
    void forwardCommand(common::quenlocommands::ExternalModuleCommand const&) override {}
    void forwardCommand(common::quenlocommands::RemoteExecutionStartCommand const&) override {}
    void tokenFileAvailable(std::string const&) override {}
    void urlUpdated(std::string const&, std::string const&) override {}
    void enableExternalFeatureModule(std::string const&, bool) override {}
    void overseeProcess(bool) override {}
};

} // namespace corvale::unattended
