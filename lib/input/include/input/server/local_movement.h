#pragma once
// Telling the customer's own pointer movement from the technician's.
//
// CQVXLocalMovement looks at the pointer positions the local-input watch
// reports (not those of events the program posted) and registers local input
// once the pointer has kept moving - samples at most 300 ms apart - for at
// least 501 ms, and again every 501 ms while it keeps moving. Positions are
// examined at most every 100 ms; the first one after a pause starts a run. A position one of the program's own moves
// went to (CQVXInjectedPoints) does not count: that is the second line behind
// the own-event ring, for moves the ring could not claim.

#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>

#include "input/runtime/sync.h"
#include "input/server/terminal_input_server.h"

using QVXTimePoint = std::chrono::steady_clock::time_point;

// The points the program's moves went to that no local movement matched yet.
// At most kMaxPoints, none older than kMaxAge: points whose move the server
// never reported (a move to where the pointer already was) do not pile up.
// Any thread may use it.
class CQVXInjectedPoints {
public:
    static constexpr std::size_t kMaxPoints = 64;
    static constexpr std::chrono::seconds kMaxAge{1};

    void Add(CQVXPoint point, QVXTimePoint now);
    // Takes points from the front until one lies within 1 of `position` in
    // both x and y, which is taken too (true), or none is left (false).
    bool TakeMatch(CQVXPoint position, QVXTimePoint now);
    std::size_t Size() const;

private:
    struct Entry {
        CQVXPoint point;
        QVXTimePoint added;
    };
    void DropOld(QVXTimePoint now);

    CQVXCriticalSection lock_;
    std::deque<Entry> points_;
};

class CQVXLocalMovement {
public:
    // The pointer's position and the time when watching starts.
    CQVXLocalMovement(CQVXPoint pointer, QVXTimePoint start);

    // One position of the local pointer at `when`; true when it registers
    // local input.
    bool Examine(CQVXPoint position, QVXTimePoint when, CQVXInjectedPoints& injected);

private:
    CQVXPoint lastPointer_;
    std::optional<QVXTimePoint> lastExamined_;
    // The current run of movement; none while no run is open.
    std::optional<QVXTimePoint> burstStart_;
    QVXTimePoint lastMove_;
};
