#include "input/server/local_movement.h"

#include <cstdlib>

namespace {

using std::chrono::milliseconds;

constexpr std::chrono::microseconds kExamineEvery{100001};
constexpr milliseconds kMaxPause{300};
constexpr milliseconds kMinRun{501};

} // namespace

void CQVXInjectedPoints::Add(CQVXPoint point, QVXTimePoint now)
{
    CQVXLock lock(&lock_);
    DropOld(now);
    if (points_.size() == kMaxPoints)
        points_.pop_front();
    points_.push_back({point, now});
}

bool CQVXInjectedPoints::TakeMatch(CQVXPoint position, QVXTimePoint now)
{
    CQVXLock lock(&lock_);
    DropOld(now);
    while (!points_.empty()) {
        CQVXPoint const point = points_.front().point;
        points_.pop_front();
        if (std::abs(point.x - position.x) <= 1 && std::abs(point.y - position.y) <= 1)
            return true;
    }
    return false;
}

std::size_t CQVXInjectedPoints::Size() const
{
    CQVXLock lock(&lock_);
    return points_.size();
}

void CQVXInjectedPoints::DropOld(QVXTimePoint now)
{
    while (!points_.empty() && now - points_.front().added > kMaxAge)
        points_.pop_front();
}

CQVXLocalMovement::CQVXLocalMovement(CQVXPoint pointer, QVXTimePoint start)
    : lastPointer_(pointer), burstStart_(start), lastMove_(start)
{
}

bool CQVXLocalMovement::Examine(CQVXPoint position, QVXTimePoint when, CQVXInjectedPoints& injected)
{
    if (position == lastPointer_)
        return false;
    lastPointer_ = position;
    if (lastExamined_ && when - *lastExamined_ < kExamineEvery)
        return false;
    lastExamined_ = when;
    if (injected.TakeMatch(position, when))
        return false; // our own move
    if (!burstStart_ || when - lastMove_ > kMaxPause) {
        // After a pause this sample starts the new run.
        burstStart_ = lastMove_ = when;
        return false;
    }
    lastMove_ = when;
    if (when - *burstStart_ < kMinRun)
        return false;
    burstStart_.reset();
    return true;
}
