#pragma once
// A thread-safe list of what the backend saw, which tests read and wait on.
// The backend appends from its own threads; tests read from theirs.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace backend {

inline constexpr std::chrono::milliseconds defaultWait{5000};

template <class T>
class Recording {
public:
    using Match = std::function<bool(T const&)>;

    void add(T item)
    {
        {
            std::lock_guard lock(mutex_);
            items_.push_back(std::move(item));
        }
        changed_.notify_all();
    }

    std::vector<T> all() const
    {
        std::lock_guard lock(mutex_);
        return items_;
    }

    std::size_t size() const
    {
        std::lock_guard lock(mutex_);
        return items_.size();
    }

    void clear()
    {
        std::lock_guard lock(mutex_);
        items_.clear();
    }

    // The first item, already recorded or still to come, that matches; nullopt
    // when none has come within the time.
    std::optional<T> waitFor(Match const& match, std::chrono::milliseconds timeout = defaultWait) const
    {
        std::unique_lock lock(mutex_);
        std::optional<T> found;
        changed_.wait_for(lock, timeout, [&] {
            for (T const& item : items_) {
                if (match(item)) {
                    found = item;
                    return true;
                }
            }
            return false;
        });
        return found;
    }

    // Waits until at least `count` items are recorded.
    bool waitForCount(std::size_t count, std::chrono::milliseconds timeout = defaultWait) const
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return items_.size() >= count; });
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<T> items_;
};

} // namespace backend
