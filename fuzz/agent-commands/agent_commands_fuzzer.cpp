// A run of backend texts on the agent's link (one per line of the input),
// dispatched by the agent's session controller over recording collaborators,
// with the controller's timers run between them. Whatever the backend sends,
// the company token stays as it was, the next opening presents the device
// token once there is one (else the company token), and no migration starts
// while another runs.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "agent_session_fakes.h"
#include "common/events/event_bus.h"
#include "common/logging/ilogger.h"
#include "common/taskscheduler/taskscheduler.h"
#include "common/util/encoding.h"
#include "fake_connection_controller.h"
#include "map_layer.h"
#include "persistence/json_persistence.h"
#include "quiet_log.h"
#include "service-runtime/safestore/safe_store.h"
#include "unattended/session/session_controller.h"
#include "unattended/wire/authorization_header.h"

using namespace std::chrono_literals;
using namespace agenttest;

namespace {

constexpr const char* kCompanyToken = "company-token";

std::string presentedToken(connectiontest::FakeConnectionController<> const& connection)
{
    const auto bytes = common::util::tryBase64Decode(connection.headerValue("Authorization"));
    corvale::unattended::UnattendedAuthorizationHeader header;
    if (!bytes || !persistence::json_deserialize(std::string(bytes->begin(), bytes->end()), header))
        __builtin_trap();
    return header.TokenValue;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzing::installQuietLogManager();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    auto clock = std::make_shared<common::ManualTaskClock>();
    common::events::EventBus schedulerBus;
    common::events::EventBus bus;
    auto scheduler = common::TaskScheduler::create(
        10ms, common::SessionId(), common::ILogger::create("TaskScheduler"),
        {.clock = clock, .desktopSession = std::make_shared<FakeDesktopSession>(), .eventBus = &schedulerBus});
    MapLayer params(common::IParams::AccessLevel::ReadWrite,
                    {{"CompanyToken", kCompanyToken},
                     {"WebsiteUrl", "wss://backend.example/UnattendedConnection.ashx"},
                     {"HeartbeatPeriodInMs", "100"},
                     {"HeartbeatTimeoutInMs", "300"}});
    MapLayer safeLayer(common::IParams::AccessLevel::ReadWrite);
    auto safeStore = common::ISafeStore::create(safeLayer, {'k'}, {'s'});
    FakeIpcController ipc;
    AgentSessionParts parts;
    auto connectionOwned = std::make_unique<connectiontest::FakeConnectionController<>>();
    auto* connection = connectionOwned.get();
    auto ui = std::make_shared<FakeUserInterfaceController>();
    {
        auto controller = parts.make(scheduler->getTaskQueue("SessionControllerUnattended"), std::move(connectionOwned),
                                     ui, *safeStore, ipc, params,
                                     {.clock = clock, .eventBus = &bus, .desktopSession = nullptr, .timings = {500ms, 1000ms}});
        auto* migration = parts.migration;
        connection->reportConnected();

        std::string_view input(reinterpret_cast<char const*>(data), size);
        while (!input.empty()) {
            const auto end = input.find('\n');
            connection->reportMessage(std::string(input.substr(0, end)));
            input = end == std::string_view::npos ? std::string_view{} : input.substr(end + 1);
            const auto until = clock->now() + 200ms;
            scheduler->runTasksUntil([&] { return clock->now() < until; });

            if (params.getValue("CompanyToken", "") != kCompanyToken)
                __builtin_trap();
            connection->reportOpening();
            const auto device = params.getValue("DeviceToken", "");
            if (presentedToken(*connection) != (device.empty() ? kCompanyToken : device))
                __builtin_trap();
        }
        // One migration at a time: the second is answered, not started.
        if (migration->migrations.size() > 1)
            __builtin_trap();
        for (auto& run : migration->migrations)
            run.done(0, "");
    }
    return 0;
}
