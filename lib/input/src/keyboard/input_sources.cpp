#include "input_sources.h"

#include <algorithm>

#include "input/keyboard/platform.h"

CQVXKbInputSourceHandler::~CQVXKbInputSourceHandler()
{
    // Its thread may be telling the listeners: wait for that first.
    if (source_)
        source_->setChangeHandler(nullptr);
    source_.reset();
}

void CQVXKbInputSourceHandler::Register(Listener* listener)
{
    bool subscribe = false;
    {
        std::lock_guard lock(mutex_);
        if (!source_) {
            source_ = platform_.CreateLayoutSource();
            if (!source_)
                return;
            if (auto const layout = source_->current()) {
                id_ = layout->layoutId;
                name_ = layout->layoutName;
            }
            subscribe = true;
        }
        if (std::find(listeners_.begin(), listeners_.end(), listener) == listeners_.end())
            listeners_.push_back(listener);
    }
    // Not under our lock: the source calls the handler under its own, and the
    // handler takes ours.
    if (subscribe)
        source_->setChangeHandler([this] { OnLayoutNotice(); });
}

void CQVXKbInputSourceHandler::Unregister(Listener* listener)
{
    std::lock_guard lock(mutex_);
    std::erase(listeners_, listener);
}

void CQVXKbInputSourceHandler::OnLayoutNotice()
{
    std::lock_guard lock(mutex_);
    auto const layout = source_ ? source_->current() : std::nullopt;
    if (!layout || layout->rulesNamesBehind)
        return; // the rules names are being rewritten: a notice follows
    if (layout->layoutId == id_ && layout->layoutName == name_)
        return; // a notice that changed the mapping, not the selected layout
    id_ = layout->layoutId;
    name_ = layout->layoutName;
    for (Listener* listener : std::vector<Listener*>(listeners_))
        listener->InputSourceChanged(id_, name_);
}
