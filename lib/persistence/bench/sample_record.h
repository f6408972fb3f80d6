#pragma once
// What the persistence benchmark writes and reads: a record shaped like the
// catalogue's larger messages (a list of monitors with their frames, a map of
// properties, an optional number), and its JSON text.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <boost/optional/optional.hpp>

#include "persistence/persist.h"

namespace persistencebench {

struct Monitor {
    std::string id;
    std::string name;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    bool primary = false;
    double scale = 1.0;

    template <class Archive>
    void Persist(Archive& archive)
    {
        archive & persistence::member("id", id) & persistence::member("name", name) & persistence::member("x", x) &
            persistence::member("y", y) & persistence::member("width", width) &
            persistence::member("height", height) & persistence::member("primary", primary) &
            persistence::member("scale", scale);
    }
    bool operator==(Monitor const&) const = default;
};

struct MonitorList {
    std::string type;
    std::vector<Monitor> monitors;
    std::map<std::string, std::string> properties;
    boost::optional<std::int64_t> session;

    template <class Archive>
    void Persist(Archive& archive)
    {
        archive & persistence::member("type", type) & persistence::member("monitors", monitors) &
            persistence::member("properties", properties) & persistence::member("session", session);
    }
    bool operator==(MonitorList const&) const = default;
};

// Sixteen monitors and eight properties: about 2.5 KB of JSON.
MonitorList sampleRecord();

} // namespace persistencebench
