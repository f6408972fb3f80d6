/*
 * Reports the microphone as authorized and grants every access request at once, on the calling
 * thread. An empty answer callback is simply not called.
 */
#include "osapi/microphone_access.h"

namespace osapi {

namespace {

// Nothing guards the microphone here.
class UnguardedMicrophone final : public IMicrophoneAccess {
public:
    MicrophoneAuthorization authorization() const override { return MicrophoneAuthorization::Authorized; }

    void requestAccess(Answer answer) override
    {
        if (answer)
            answer(true);
    }
};

} // namespace

std::unique_ptr<IMicrophoneAccess> createMicrophoneAccess()
{
    return std::make_unique<UnguardedMicrophone>();
}

} // namespace osapi
