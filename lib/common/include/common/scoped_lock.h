#pragma once
// Lock holders over a mutex type M that behave as std::unique_lock and
// std::shared_lock: they lock on construction (unless told otherwise) and
// release what they own when they go. scoped_unique_lock works with
// std::condition_variable_any.

#include <mutex>

namespace common {

namespace detail {

// `Ops` picks the exclusive or the shared operations of M.
template <class M, class Ops>
class scoped_lock_base {
public:
    explicit scoped_lock_base(M& mutex) : mutex_(&mutex) { lock(); }
    scoped_lock_base(M& mutex, std::defer_lock_t) noexcept : mutex_(&mutex) {}
    scoped_lock_base(M& mutex, std::try_to_lock_t) : mutex_(&mutex) { try_lock(); }
    scoped_lock_base(M& mutex, std::adopt_lock_t) noexcept : mutex_(&mutex), owns_(true) {}
    scoped_lock_base(scoped_lock_base&& other) noexcept : mutex_(other.mutex_), owns_(other.owns_)
    {
        other.mutex_ = nullptr;
        other.owns_ = false;
    }
    scoped_lock_base(scoped_lock_base const&) = delete;
    scoped_lock_base& operator=(scoped_lock_base const&) = delete;
    scoped_lock_base& operator=(scoped_lock_base&&) = delete;
    ~scoped_lock_base()
    {
        if (owns_)
            Ops::unlock(*mutex_);
    }

    void lock()
    {
        Ops::lock(*mutex_);
        owns_ = true;
    }
    bool try_lock() { return owns_ = Ops::try_lock(*mutex_); }
    void unlock()
    {
        Ops::unlock(*mutex_);
        owns_ = false;
    }

    bool owns_lock() const noexcept { return owns_; }
    explicit operator bool() const noexcept { return owns_; }
    M* mutex() const noexcept { return mutex_; }

private:
    M* mutex_;
    bool owns_ = false;
};

struct exclusive_ops {
    template <class M> static void lock(M& m) { m.lock(); }
    template <class M> static bool try_lock(M& m) { return m.try_lock(); }
    template <class M> static void unlock(M& m) { m.unlock(); }
};

struct shared_ops {
    template <class M> static void lock(M& m) { m.lock_shared(); }
    template <class M> static bool try_lock(M& m) { return m.try_lock_shared(); }
    template <class M> static void unlock(M& m) { m.unlock_shared(); }
};

} // namespace detail

template <class M>
using scoped_unique_lock = detail::scoped_lock_base<M, detail::exclusive_ops>;

template <class M>
using scoped_shared_lock = detail::scoped_lock_base<M, detail::shared_ops>;

} // namespace common
