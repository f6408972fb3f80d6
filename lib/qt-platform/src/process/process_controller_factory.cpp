/*
 * Implements QtCorePlatform's process-controller factory method. It passes the application thread
 * held in the private data, together with the caller's arguments, to makeProcessController;
 * because no timings are passed, that function's default timings apply.
 */
#include "qtcoreplatform/qt_core_platform_private.h"
#include "process/qt_process.h"
#include "qtplatform/qt_core_platform.h"

IQtProcess::Ptr QtCorePlatform::createProcessController(IQtProcess::ProcessType type, std::wstring const& program,
                                                        std::wstring const& workingDirectory,
                                                        std::vector<std::wstring> const& arguments,
                                                        bool validateSignature) const
{
    return makeProcessController(d_->applicationThread.thread(), type, program, workingDirectory, arguments,
                                 validateSignature);
}
