#pragma once
// Making a process's interprocess endpoints. Each endpoint's transport lives
// on the network platform's Qt thread (qtplatform/iqt_platform.h) and serves
// it there.

#include <memory>
#include <string>

#include "interprocess/iipc_controller.h"

class IQtPlatform;

namespace common {
class ITaskQueue;
}

namespace interprocess {

// A new endpoint named `ownName` (a role name such as "Attended") whose
// socket paths carry `installationId`; its notifications run on `queue`
// (interprocess/iipc_controller.h). The platform must outlive the endpoint.
std::unique_ptr<IIpcController> createIpcController(IQtPlatform const& platform, std::string const& ownName,
                                                    std::string const& installationId,
                                                    std::unique_ptr<common::ITaskQueue> queue);
// The same, for a server that takes each peer only as `admission` allows.
std::unique_ptr<IIpcController> createIpcController(IQtPlatform const& platform, std::string const& ownName,
                                                    std::string const& installationId,
                                                    std::unique_ptr<common::ITaskQueue> queue,
                                                    PeerAdmission admission);

} // namespace interprocess
