/*
 * Describes the device-state reports the agent sends: a full snapshot in OverallSystemInfo and a
 * lighter ZaravEvazHistory, each wrapped in a reply record whose "type" member defaults to the
 * reply's own name. Each record's Persist hands every member to the archive under a
 * lower-camel-case key. Nested records and vectors are written by their own Persist in turn, so
 * the platform figures from system_parameters.h take the same shape in both reports. The history
 * reuses the snapshot's processor, memory, traffic, power, drive and per-process performance
 * records, but leaves out the account, the event log, the operating environment and the process
 * list.
 */
#pragma once
// The ZaravEvaz reports the agent sends over its link: the device's overall
// state and its recent history. The system-information figures are the
// records of lib/systeminfo, written as everywhere else; the records here
// are only the ones that report adds around them. Only ever written.

#include <cstdint>
#include <string>
#include <vector>

#include "persistence/persist.h"
#include "systeminfo/system_parameters.h"

namespace common {

// These are the only wide strings in these records; how they are encoded in the output is left to
// the archive.
struct AccountAndDomain {
    std::wstring accountName;
    std::wstring domainName;

    template <class Archive>
    void Persist(Archive& archive)
    {
        archive& persistence::member("accountName", accountName) & persistence::member("domainName", domainName);
    }
};

// Battery charge travels as a uint8_t number. The line, lifetime and saver states travel as text,
// set by whoever builds the report.
struct PowerStatus {
    std::string acLineStatus;
    bool hasSystemBattery = false;
    std::uint8_t batteryLifePercent = 0;
    std::string batteryLifetime;
    std::string batteryFullLifetime;
    std::string batterySaver;

    template <class Archive>
    void Persist(Archive& archive)
    {
        archive& persistence::member("acLineStatus", acLineStatus) &
            persistence::member("hasSystemBattery", hasSystemBattery) &
            persistence::member("batteryLifePercent", batteryLifePercent) &
            persistence::member("batteryLifetime", batteryLifetime) &
            persistence::member("batteryFullLifetime", batteryFullLifetime) &
            persistence::member("batterySaver", batterySaver);
    }
};

// One entry of the system's event log.
struct EventType {
    std::string timestamp;
    std::uint32_t pid = 0;
    std::string type;
    std::string source;
    std::vector<std::string> description;

    template <class Archive>
    void Persist(Archive& archive)
    {
        archive& persistence::member("timestamp", timestamp) & persistence::member("pid", pid) &
            persistence::member("type", type) & persistence::member("source", source) &
            persistence::member("description", description);
    }
};

// Wraps the log entries in an object, so the report holds them under "eventLogs" rather than as a
// bare list.
struct EventView {
    std::vector<EventType> eventLogs;

    template <class Archive>
    void Persist(Archive& archive)
    {
        archive& persistence::member("eventLogs", eventLogs);
    }
};

// The full snapshot carried by ResponseZaravEvazUpdates. Persist names every member
// unconditionally, so a figure the caller never sets is still handed to the archive with its
// default value.
struct OverallSystemInfo {
    platform::TrafficInfo trafficInfo;
    std::vector<platform::ProcessPerformanceInfo> performanceInfo;
    platform::DetailedProcessorUsage processorUsage;
    AccountAndDomain accountInfo;
    PowerStatus powerStatus;
    EventView eventView;
    platform::OperatingEnvironment operatingEnvironment;
    platform::MemoryUsage memoryUsage;
    std::vector<platform::VolumeInfo> logicalDrives;
    std::vector<platform::ProcessInfo> processes;

    template <class Archive>
    void Persist(Archive& archive)
    {
        archive& persistence::member("trafficInfo", trafficInfo) &
            persistence::member("performanceInfo", performanceInfo) &
            persistence::member("processorUsage", processorUsage) & persistence::member("accountInfo", accountInfo) &
            persistence::member("powerStatus", powerStatus) & persistence::member("eventView", eventView) &
            persistence::member("operatingEnvironment", operatingEnvironment) &
            persistence::member("memoryUsage", memoryUsage) & persistence::member("logicalDrives", logicalDrives) &
            persistence::member("processes", processes);
    }
};

// Carried by ResponseZaravEvazHistory. Its keys repeat those of OverallSystemInfo, so a reader can
// parse the members the two payloads share in the same way.
struct ZaravEvazHistory {
    platform::DetailedProcessorUsage processorUsage;
    platform::MemoryUsage memoryUsage;
    platform::TrafficInfo trafficInfo;
    PowerStatus powerStatus;
    std::vector<platform::VolumeInfo> logicalDrives;
    std::vector<platform::ProcessPerformanceInfo> performanceInfo;

    template <class Archive>
    void Persist(Archive& archive)
    {
        archive& persistence::member("processorUsage", processorUsage) &
            persistence::member("memoryUsage", memoryUsage) & persistence::member("trafficInfo", trafficInfo) &
            persistence::member("powerStatus", powerStatus) & persistence::member("logicalDrives", logicalDrives) &
            persistence::member("performanceInfo", performanceInfo);
    }
};

} // namespace common

namespace common::quenlocommands {

// The type string is a default member initializer, so a reply built with no arguments already
// carries its discriminator.
struct ResponseZaravEvazUpdates {
    std::string type = "ResponseZaravEvazUpdates";
    OverallSystemInfo payload;

    template <class Archive>
    void Persist(Archive& archive)
    {
        archive& persistence::member("type", type) & persistence::member("payload", payload);
    }
};

// As in ResponseZaravEvazUpdates, type is preset, and the payload holds only the history subset of
// the figures.
struct ResponseZaravEvazHistory {
    std::string type = "ResponseZaravEvazHistory";
    ZaravEvazHistory payload;

    template <class Archive>
    void Persist(Archive& archive)
    {
        archive& persistence::member("type", type) & persistence::member("payload", payload);
    }
};

} // namespace common::quenlocommands
