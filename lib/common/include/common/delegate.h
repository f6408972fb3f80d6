#pragma once
// A component with exactly one listener, its owner, which implements the
// component's delegate interface T. Components derive from Delegate<T>.
//
// The delegate is registered once. Setting a second non-null delegate while one
// is set is a programming error: it fails the (non-fatal) assertion
// "!hasDelegate()" with the message "Don't replace delegate", and the new
// delegate then replaces the old one. Setting null clears it; after that a new
// delegate may be set without complaint.
//
// The pointer is not owned: the delegate must outlive its registration. It is
// read and written atomically; calls to the delegate are not synchronised.

#include <atomic>

#include "common/util/assertion.h"

namespace common {

template <class T>
class Delegate {
public:
    virtual ~Delegate() { delegate_.exchange(nullptr); }

    virtual bool hasDelegate() const { return delegate_.load() != nullptr; }
    virtual T* getDelegate() { return delegate_.load(); }
    virtual T* getDelegate() const { return delegate_.load(); }

    virtual void setDelegate(T* delegate)
    {
        if (delegate != nullptr)
            BOOST_ASSERT_MSG(!hasDelegate(), "Don't replace delegate");
        delegate_.exchange(delegate);
    }

private:
    std::atomic<T*> delegate_{nullptr};
};

} // namespace common
