/*
 * Converts the environment enum to and from its name, and infers it from a URL.
 * environmentFromString inverts toString by trying each of the three values in turn. Unknown text
 * and an empty URL hit an assertion and then fall back to Production.
 */
#include "common/util/environment.h"

#include "common/util/assertion.h"

namespace common::util {

std::string_view toString(Environment environment)
{
    switch (environment) {
    case Environment::Development:
        return "Development";
    case Environment::Stage:
        return "Stage";
    case Environment::Production:
        return "Production";
    }
    // Reached only for a value outside the three listed enumerators, for example one cast from an
    // integer.
    BOOST_ASSERT_MSG(false, "Unknown environment");
    return "Undefined";
}

Environment environmentFromString(std::string_view text)
{
    for (auto environment : {Environment::Development, Environment::Stage, Environment::Production})
        if (text == toString(environment))
            return environment;
    BOOST_ASSERT_MSG(false, "Unknown environment, defaulting to Production");
    return Environment::Production;
}

Environment getEnvironment(std::string_view url)
{
    if (url.empty()) {
        BOOST_ASSERT_MSG(false, "Missing URL, can not determine environment.");
        return Environment::Production;
    }
    // Checks run in this order, so "dev01" or "dev-" anywhere in the URL wins over "stage":
    // "dev-stage.x" counts as Development. A URL without any of these markers is Production.
    if (url.find("dev01") != std::string_view::npos || url.find("dev-") != std::string_view::npos)
        return Environment::Development;
    if (url.find("stage") != std::string_view::npos)
        return Environment::Stage;
    return Environment::Production;
}

} // namespace common::util
