/*
 * Provides the keyboard shortcuts factory and an empty default shortcut list that stays valid for
 * the program's lifetime.
 */
#include "rc/shortcuts/keyboard_shortcuts.h"

namespace rc {

std::unique_ptr<IKeyboardShortcuts> IKeyboardShortcuts::create()
{
    return std::make_unique<KeyboardShortcuts>();
}

std::vector<std::pair<std::string, std::string>> const& getDefaultKeyboardShortcuts()
{
    static const std::vector<std::pair<std::string, std::string>> none;
    return none;
}

} // namespace rc
