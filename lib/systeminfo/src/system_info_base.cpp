/*
 * Builds the samplers that a system-info collector owns from a set of factories, and keeps its
 * polling settings. SystemInfoSamplers bundles four factory callables, and thisMachine fills them
 * with the platform implementations. The SystemInfoBase constructor calls each factory through
 * make, which gives a null pointer for an empty factory, so a caller can leave out any sampler.
 * The polling frequency and the update count are plain fields that the two update methods
 * overwrite.
 */
#include "systeminfo/system_info_base.h"

#include <utility>

#include "systeminfo/network_usage.h"
#include "systeminfo/process_metrics.h"
#include "systeminfo/processor_usage.h"
#include "systeminfo/system_information.h"

namespace common {

namespace {

// Calls the factory only when it holds a callable. Otherwise it gives nullptr, converted to the
// factory's own return type, so the two branches of the conditional agree.
template <class Factory, class... Args>
auto make(Factory const& factory, Args&&... args) -> decltype(factory(std::forward<Args>(args)...))
{
    return factory ? factory(std::forward<Args>(args)...) : nullptr;
}

} // namespace

// The system-information factory alone takes a logger. The other three build through each class's
// Create.
SystemInfoSamplers SystemInfoSamplers::thisMachine()
{
    return {
        [](std::unique_ptr<ILogger> logger) { return std::make_unique<platform::SystemInformation>(std::move(logger)); },
        [] { return platform::ProcessorUsage::Create(); },
        [] { return platform::ProcessMetrics::Create(); },
        [] { return platform::NetworkUsage::Create(); },
    };
}

// The system-information logger is created even when that factory is empty, because the argument
// is evaluated before make tests the factory.
SystemInfoBase::SystemInfoBase(std::unique_ptr<ITaskQueue> queue, std::unique_ptr<ILogger> logger,
                               unsigned pollingFrequency, unsigned numberOfUpdates, SystemInfoSamplers const& samplers)
    : logger_(std::move(logger)),
      systemInformation_(make(samplers.systemInformation, ILogger::create("SystemInformation"))),
      processorUsage_(make(samplers.processorUsage)),
      processMetrics_(make(samplers.processMetrics)),
      networkUsage_(make(samplers.networkUsage)),
      pollingFrequency_(pollingFrequency),
      numberOfUpdates_(numberOfUpdates),
      queue_(std::move(queue))
{
}

SystemInfoBase::~SystemInfoBase() = default;

// Only stores the value. Nothing in this code reschedules work on the queue.
void SystemInfoBase::updatePollingFrequency(unsigned pollingFrequency)
{
    pollingFrequency_ = pollingFrequency;
}

void SystemInfoBase::updateNumberOfUpdates(unsigned numberOfUpdates)
{
    numberOfUpdates_ = numberOfUpdates;
}

} // namespace common
