#pragma once
// A desktop session of the machine by number.

#include <cstdint>
#include <limits>

namespace common {

class SessionId {
public:
    // The number that stands for "no session".
    static constexpr std::uint64_t kNoSession = std::numeric_limits<std::uint64_t>::max();

    constexpr SessionId() = default;
    constexpr explicit SessionId(std::uint64_t id) : id_(id) {}

    constexpr std::uint64_t id() const { return id_; }

    constexpr bool operator==(SessionId const&) const = default;

private:
    std::uint64_t id_ = kNoSession;
};

} // namespace common
