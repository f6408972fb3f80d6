#pragma once
// The backend environment a process talks to. Service start-up derives it from
// the website address and keeps its name in the parameter "Environment".

#include <cstdint>
#include <string_view>

namespace common::util {

enum class Environment : std::int32_t {
    Development = 0,
    Stage = 1,
    Production = 2,
};

// "Development", "Stage", "Production"; any other value fails the assertion
// "Unknown environment" and gives "Undefined".
std::string_view toString(Environment environment);

// Exactly "Development", "Stage" or "Production" (case matters); any other
// text fails the assertion "Unknown environment, defaulting to Production" and
// gives Production.
Environment environmentFromString(std::string_view text);

// Case-sensitive substring tests over the whole URL: "dev01" or "dev-" give
// Development, else "stage" gives Stage, else Production. An empty URL fails
// the assertion "Missing URL, can not determine environment." and gives
// Production.
Environment getEnvironment(std::string_view url);

} // namespace common::util
