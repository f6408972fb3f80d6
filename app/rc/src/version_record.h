#pragma once

#include <string>

#include "common/metrics/record.h"
#include "service-runtime/settings/build_settings.h"

namespace rc {

// A metric record carrying the program's version as "version".
inline common::metrics::Record versionRecord(std::string const& tag)
{
    common::metrics::Record record(tag);
    record.add("version", std::string(common::util::programVersion()));
    return record;
}

} // namespace rc
