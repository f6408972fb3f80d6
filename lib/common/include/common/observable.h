#pragma once
// A component with any number of listeners (observers) implementing the
// observer interface T. Components derive from Observable<T>.
//
// Observers are plain pointers, held once each: they add themselves when they
// are made and remove themselves before they are destroyed. notifyObservers()
// calls a member of T on every observer, in ascending pointer order (not the
// order of registration), and holds no lock while an observer runs, so an
// observer may add or remove observers from inside its handler:
// - an observer removed during a notification, even by an earlier observer's
//   handler, is not called by it;
// - an observer added during a notification is not called by it.
// Every observer receives the arguments unchanged: they are never moved from,
// so a member that takes a parameter by value gets its own copy.

#include <functional>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include <boost/container/flat_set.hpp>

namespace common {

template <class T>
class Observable {
public:
    virtual ~Observable() = default;

    void addObserver(T* observer)
    {
        std::unique_lock lock(mutex_);
        observers_.insert(observer);
    }

    void removeObserver(T* observer)
    {
        std::unique_lock lock(mutex_);
        observers_.erase(observer);
    }

    template <class Member, class... Args>
    void notifyObservers(Member member, Args const&... args) const
    {
        std::vector<T*> snapshot;
        {
            std::shared_lock lock(mutex_);
            snapshot.assign(observers_.begin(), observers_.end());
        }
        for (T* observer : snapshot) {
            if (!isRegistered(observer))
                continue;
            std::invoke(member, observer, args...);
        }
    }

private:
    bool isRegistered(T* observer) const
    {
        std::shared_lock lock(mutex_);
        return observers_.contains(observer);
    }

    mutable std::shared_mutex mutex_;
    boost::container::flat_set<T*> observers_;
};

} // namespace common
