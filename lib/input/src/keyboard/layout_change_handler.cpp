#include "input/keyboard/layout.h"
#include "input/keyboard/platform.h"
#include "input/runtime/text.h"
#include "input_sources.h"

// Registers with the platform's watch over the selected layout for as long
// as it lives, and hands each change to the handler as wide texts.
class CQVXKbLayoutChangeHandler::PlatformPart final : public CQVXKbInputSourceHandler::Listener {
public:
    PlatformPart(CQVXKbLayoutChangeHandler& handler, CQVXKbInputSourceHandler& inputSources)
        : handler_(handler), inputSources_(inputSources)
    {
        inputSources_.Register(this);
    }
    ~PlatformPart() override { inputSources_.Unregister(this); }

    void InputSourceChanged(std::string const& id, std::string const& name) override
    {
        TQVXString<wchar_t> wideId, wideName;
        wideId.SetUTF8(id.c_str(), id.size());
        wideName.SetUTF8(name.c_str(), name.size());
        handler_.HandleLocalKeyboardLayoutChange(wideId.str(), wideName.str());
    }

private:
    CQVXKbLayoutChangeHandler& handler_;
    CQVXKbInputSourceHandler& inputSources_;
};

CQVXKbLayoutChangeHandler::CQVXKbLayoutChangeHandler(CQVXKbPlatform& platform) : platform_(platform) {}

CQVXKbLayoutChangeHandler::~CQVXKbLayoutChangeHandler()
{
    Disable();
}

void CQVXKbLayoutChangeHandler::Enable()
{
    Disable();
    platformPart_ = std::make_unique<PlatformPart>(*this, platform_.InputSources());
}

void CQVXKbLayoutChangeHandler::Disable()
{
    platformPart_.reset();
}

void CQVXKbLayoutChangeHandler::HandleLocalKeyboardLayoutChange(std::wstring const& inputSourceId,
                                                                std::wstring const& localizedName)
{
    std::lock_guard lock(listenerMutex_);
    if (listener_)
        listener_->OnLocalKeyboardLayoutChange(inputSourceId, localizedName);
}

void CQVXKbLayoutChangeHandler::SetLayoutChangeListener(IQVXKbLayoutChangeListener* listener)
{
    std::lock_guard lock(listenerMutex_);
    listener_ = listener;
}
