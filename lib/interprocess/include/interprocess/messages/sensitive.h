#pragma once
// A secret inside a message: written as {"sensitive": value}, which every log
// line shows as "$$$" (for string values). Passwords, credentials, the join
// PIN, tokens, chat and clipboard texts travel in it.

#include <concepts>
#include <utility>

#include "persistence/persist.h"

namespace interprocess::ipcmessages {

template <class T>
struct Sensitive {
    Sensitive() = default;
    // From anything that makes a T, so that `message.pinCode = pin;` reads naturally.
    template <class U>
        requires std::constructible_from<T, U&&>
    Sensitive(U&& value) : sensitive(std::forward<U>(value))
    {
    }

    T sensitive{};

    template <class Archive>
    void Persist(Archive& archive)
    {
        archive & persistence::member("sensitive", sensitive);
    }

    friend bool operator==(Sensitive const&, Sensitive const&) = default;
};

} // namespace interprocess::ipcmessages
