#pragma once
// Whether this process may use the microphone, and asking the user for it.
//
// A desktop may guard the microphone like the other privacy permissions: the
// user decides once, and a program can read the decision or ask for it.
// This desktop does not guard it: every program may record, so the
// authorisation reads Authorized and a request is granted at once. Windows
// that follow the decision take the interface, so that tests can give them an
// undecided or a refused microphone.

#include <functional>
#include <memory>

namespace osapi {

// The user's decision (the numbers the session window compares with).
enum class MicrophoneAuthorization {
    NotDetermined = 0, // never asked
    Restricted = 1,    // the machine's policy forbids it
    Denied = 2,        // the user refused
    Authorized = 3,
};

class IMicrophoneAccess {
public:
    using Answer = std::function<void(bool granted)>;

    // Waits for an answer in progress; no answer is given after it returns.
    virtual ~IMicrophoneAccess() = default;

    virtual MicrophoneAuthorization authorization() const = 0;

    // Asks the user (when the decision is still open) and gives the answer
    // once, on any thread, possibly before returning. A decision already made
    // is answered without asking.
    virtual void requestAccess(Answer answer) = 0;
};

std::unique_ptr<IMicrophoneAccess> createMicrophoneAccess();

} // namespace osapi
