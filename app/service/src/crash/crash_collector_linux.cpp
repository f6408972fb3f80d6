// The crash handler keeps its finished reports in "completed".
#include "service/crash/crash_collector.h"

namespace corvale::service {

void CrashCollector::OSSpecificInit()
{
    reportSubfolder_ = "completed";
}

} // namespace corvale::service
