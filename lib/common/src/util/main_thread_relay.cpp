#include "common/util/main_thread_relay.h"

#include <QMetaObject>
#include <QObject>

namespace common {

MainThreadRelay::MainThreadRelay() : context_(std::make_unique<QObject>()) {}

MainThreadRelay::~MainThreadRelay() = default;

void MainThreadRelay::post(std::function<void()> work)
{
    // Deleting the context removes the calls still queued for it.
    QMetaObject::invokeMethod(context_.get(), std::move(work), Qt::QueuedConnection);
}

} // namespace common
