#include "input/keyboard/layout.h"

#include <xkbcommon/xkbcommon-compose.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "input/keyboard/linux_injector.h"
#include "input/keyboard/platform.h"
#include "key_names.h"

namespace {

struct StateDeleter {
    void operator()(xkb_state* state) const { xkb_state_unref(state); }
};
using StatePtr = std::unique_ptr<xkb_state, StateDeleter>;

struct ComposeStateDeleter {
    void operator()(xkb_compose_state* state) const { xkb_compose_state_unref(state); }
};
using ComposeStatePtr = std::unique_ptr<xkb_compose_state, ComposeStateDeleter>;

// Keys the character map leaves out: modifiers, the keypad and keys that
// type no character.
bool SkippedInCharacterMap(std::uint32_t scanCode)
{
    return scanCode == 52 || scanCode == 54 || (scanCode >= 60 && scanCode <= 70) ||
           (scanCode >= 72 && scanCode <= 95) || scanCode == 102 || scanCode == 104 || scanCode == 108 ||
           scanCode == 110 || scanCode == 112 || scanCode == 127;
}

bool IsControlCharacter(std::uint32_t character)
{
    return character < 32 || (character >= 127 && character <= 159);
}

bool IsDeadKeysym(xkb_keysym_t keysym)
{
    char name[64];
    return xkb_keysym_get_name(keysym, name, sizeof name) > 0 && std::strncmp(name, "dead_", 5) == 0;
}

// The keys of one layout: the keycode of a scan code's key, and states of
// the layout's group with keys pressed in them.
class LayoutKeys {
public:
    LayoutKeys(osapi::KeyboardLayout const& layout, bool isoKeyboard) : layout_(layout), iso_(isoKeyboard) {}

    xkb_keycode_t Keycode(CQVXKbScanCode scanCode) const
    {
        const char* name = QVXKbKeyName(scanCode, iso_);
        return name ? xkb_keymap_key_by_name(layout_.keymap.get(), name) : XKB_KEYCODE_INVALID;
    }

    // A state of the group in effect, with the modifier keys of `modifiers`
    // held (each its own key, so Alt Gr stays Alt Gr) and Caps Lock locked
    // when `capsLock`.
    StatePtr State(CQVXKbModifiers modifiers, bool capsLock) const
    {
        StatePtr state(xkb_state_new(layout_.keymap.get()));
        if (!state)
            return state;
        xkb_state_update_mask(state.get(), 0, 0, 0, 0, 0, layout_.group);
        static constexpr std::uint32_t kModifierKeys[] = {
            CQVXKbScanCode::LAlt,   CQVXKbScanCode::RAlt,   CQVXKbScanCode::LCtrl, CQVXKbScanCode::RCtrl,
            CQVXKbScanCode::LShift, CQVXKbScanCode::RShift, CQVXKbScanCode::LMeta, CQVXKbScanCode::RMeta,
        };
        for (std::uint32_t const scanCode : kModifierKeys)
            if (modifiers.GetModifiers() & CQVXKbModifiers::BitOf(scanCode))
                Press(*state, scanCode);
        if (capsLock) {
            Press(*state, CQVXKbScanCode::CapsLock);
            Release(*state, CQVXKbScanCode::CapsLock);
        }
        return state;
    }

private:
    void Press(xkb_state& state, CQVXKbScanCode scanCode) const
    {
        xkb_keycode_t const keycode = Keycode(scanCode);
        if (keycode != XKB_KEYCODE_INVALID)
            xkb_state_update_key(&state, keycode, XKB_KEY_DOWN);
    }
    void Release(xkb_state& state, CQVXKbScanCode scanCode) const
    {
        xkb_keycode_t const keycode = Keycode(scanCode);
        if (keycode != XKB_KEYCODE_INVALID)
            xkb_state_update_key(&state, keycode, XKB_KEY_UP);
    }

    osapi::KeyboardLayout const& layout_;
    bool iso_;
};

// The console's modifier flags as modifier keys (the left ones, unless a
// flag names the right side), and whether Caps Lock is among them.
CQVXKbModifiers ModifiersOfOsFlags(std::uint32_t flags)
{
    std::uint32_t bits = 0;
    bits |= (flags & CQVXKbModifiers::kOsShift) ? CQVXKbModifiers::kLeftShift : 0;
    bits |= (flags & CQVXKbModifiers::kOsAlt) ? CQVXKbModifiers::kLeftAlt : 0;
    bits |= (flags & CQVXKbModifiers::kOsControl) ? CQVXKbModifiers::kLeftCtrl : 0;
    bits |= (flags & CQVXKbModifiers::kOsMeta) ? CQVXKbModifiers::kLeftMeta : 0;
    bits |= (flags & 0x2000) ? CQVXKbModifiers::kRightShift : 0;
    bits |= (flags & 0x4000) ? CQVXKbModifiers::kRightAlt : 0;
    bits |= (flags & 0x8000) ? CQVXKbModifiers::kRightCtrl : 0;
    return CQVXKbModifiers(bits);
}

std::wstring WideText(const char* utf8)
{
    TQVXString<wchar_t> text;
    text.SetUTF8(utf8);
    return text.str();
}

std::string Utf8OfKey(xkb_state* state, xkb_keycode_t keycode)
{
    int const length = xkb_state_key_get_utf8(state, keycode, nullptr, 0);
    if (length <= 0)
        return {};
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    xkb_state_key_get_utf8(state, keycode, text.data(), text.size());
    text.resize(static_cast<std::size_t>(length));
    return text;
}

// The compose rules of the locale the program runs in, as X clients load them.
std::shared_ptr<xkb_compose_table> LoadComposeTable()
{
    xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    if (!context)
        return nullptr;
    std::string locale = "C";
    for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"})
        if (const char* value = std::getenv(variable); value && *value) {
            locale = value;
            break;
        }
    xkb_compose_table* table = xkb_compose_table_new_from_locale(context, locale.c_str(), XKB_COMPOSE_COMPILE_NO_FLAGS);
    if (!table && locale != "C")
        table = xkb_compose_table_new_from_locale(context, "C", XKB_COMPOSE_COMPILE_NO_FLAGS);
    xkb_context_unref(context); // the table holds its own reference
    return table ? std::shared_ptr<xkb_compose_table>(table, xkb_compose_table_unref) : nullptr;
}

} // namespace

CQVXKbLayout::CQVXKbLayout(CQVXKbPlatform& platform)
    : platform_(platform), source_(platform.CreateLayoutSource()), composeTable_(LoadComposeTable())
{
    auto const first = source_ ? source_->current() : std::nullopt;
    vkTranscoder_ = std::make_unique<CQVXKbVkTranscoder>(first && QVXKbIsIsoModel(first->model));
    Init();
}

CQVXKbLayout::~CQVXKbLayout()
{
    TearDown();
}

void CQVXKbLayout::Init()
{
    if (source_)
        source_->setChangeHandler([this] { GenerateCharacterMap(); });
    GenerateCharacterMap();
}

void CQVXKbLayout::TearDown()
{
    if (source_)
        source_->setChangeHandler(nullptr);
    CQVXLock lock(&lock_);
    characters_.clear();
    layout_.reset();
}

bool CQVXKbLayout::IsCapsLockOn() const
{
    return CQVXKbLockKeys::CurrentState(platform_.Helper()).IsCapsLockOn();
}

void CQVXKbLayout::GenerateCharacterMap()
{
    CQVXLock lock(&lock_);
    Rebuild(source_ ? source_->current() : std::nullopt);
}

void CQVXKbLayout::Rebuild(std::optional<osapi::KeyboardLayout> layout)
{
    CQVXLock lock(&lock_);
    characters_.clear();
    layout_ = std::move(layout);
    if (!layout_)
        return;
    isoKeyboard_ = QVXKbIsIsoModel(layout_->model);
    for (std::uint16_t const state : {0, 1})
        for (std::uint32_t scanCode = 0; scanCode < 128; ++scanCode) {
            if (SkippedInCharacterMap(scanCode))
                continue;
            std::uint32_t const character = GetUnicodeCharacter(scanCode, state ? CQVXKbModifiers::kOsShift : 0);
            if (character != 0)
                characters_.try_emplace(character, static_cast<std::uint16_t>(scanCode << 8 | state));
        }
}

std::uint32_t CQVXKbLayout::GetUnicodeCharacter(CQVXKbScanCode scanCode, std::uint32_t osModifiers) const
{
    CQVXLock lock(&lock_);
    if (!layout_)
        return 0;
    LayoutKeys const keys(*layout_, isoKeyboard_);
    xkb_keycode_t const keycode = keys.Keycode(scanCode);
    if (keycode == XKB_KEYCODE_INVALID)
        return 0;
    StatePtr const state = keys.State(ModifiersOfOsFlags(osModifiers), osModifiers & CQVXKbModifiers::kOsCapsLock);
    if (!state || IsDeadKeysym(xkb_state_key_get_one_sym(state.get(), keycode)))
        return 0;
    std::uint32_t const character = xkb_state_key_get_utf32(state.get(), keycode);
    return IsControlCharacter(character) ? 0 : character;
}

CQVXKbKeyCombination CQVXKbLayout::ToKeyCombination(std::uint32_t character, bool down, bool ignoreCapsLock) const
{
    CQVXLock lock(&lock_);
    auto const found = characters_.find(character);
    if (found == characters_.end())
        return {};
    CQVXKbScanCode const scanCode = found->second >> 8;
    bool const shifted = (found->second & 0xFF) == 1;
    if (GetUnicodeCharacter(scanCode, shifted ? CQVXKbModifiers::kOsShift : 0) != character)
        return {};
    if (!ignoreCapsLock && IsCapsLockOn()) {
        // Caps Lock would change an unshifted key. X applies it to shifted
        // letters too (Shift with Caps Lock types the small letter), so a
        // shifted key must still type the character with the lock on.
        if (!shifted || GetUnicodeCharacter(scanCode, CQVXKbModifiers::kOsShift | CQVXKbModifiers::kOsCapsLock) !=
                            character)
            return {};
    }
    return {CQVXKbEvent::FromScanCode(scanCode, down),
            CQVXKbModifiers(shifted ? CQVXKbModifiers::kLeftShift : 0)};
}

CQVXKbKeyCombination CQVXKbLayout::ToKeyCombination(CQVXKbScanCode scanCode, bool down,
                                                    CQVXKbModifiers modifiers) const
{
    return {CQVXKbEvent::FromScanCode(scanCode, down), modifiers};
}

CQVXKbKeyResult CQVXKbLayout::EmulateKeyCombination(CQVXKbKeyCombination const& combination,
                                                    CQVXKbKeyResult const* previous) const
{
    bool const capsLock = IsCapsLockOn();
    CQVXLock lock(&lock_);
    CQVXKbKeyResult result;
    if (!layout_)
        return result;
    LayoutKeys const keys(*layout_, isoKeyboard_);
    ComposeStatePtr compose(composeTable_ ? xkb_compose_state_new(composeTable_.get(), XKB_COMPOSE_STATE_NO_FLAGS)
                                          : nullptr);
    bool deadKeyPending = false;

    // Feeds a key typed in `state` to the dead-key state; its own text is
    // what it types when no dead key takes it.
    auto const type = [&](xkb_state* state, xkb_keycode_t keycode) -> std::string {
        xkb_keysym_t const keysym = xkb_state_key_get_one_sym(state, keycode);
        if (compose) {
            xkb_compose_state_feed(compose.get(), keysym);
            switch (xkb_compose_state_get_status(compose.get())) {
            case XKB_COMPOSE_COMPOSING:
                deadKeyPending = true;
                return {};
            case XKB_COMPOSE_COMPOSED: {
                deadKeyPending = false;
                char text[64] = {};
                xkb_compose_state_get_utf8(compose.get(), text, sizeof text);
                xkb_compose_state_reset(compose.get());
                return text;
            }
            case XKB_COMPOSE_CANCELLED:
                xkb_compose_state_reset(compose.get());
                deadKeyPending = false;
                break;
            case XKB_COMPOSE_NOTHING:
                break;
            }
        }
        if (IsDeadKeysym(keysym)) {
            deadKeyPending = true;
            return {};
        }
        return Utf8OfKey(state, keycode);
    };

    if (previous && previous->lastDeadKey) {
        CQVXKbKeyCombination const& dead = *previous->lastDeadKey;
        xkb_keycode_t const keycode = keys.Keycode(dead.GetEvent().GetScanCode());
        if (StatePtr state = keys.State(dead.GetModifiers(), capsLock); state && keycode != XKB_KEYCODE_INVALID)
            type(state.get(), keycode); // its text is not typed: it only seeds the dead key
    }

    std::string text;
    if (!combination.GetModifiers().IsMetaDown()) {
        xkb_keycode_t const keycode = keys.Keycode(combination.GetEvent().GetScanCode());
        if (StatePtr state = keys.State(combination.GetModifiers(), capsLock); state && keycode != XKB_KEYCODE_INVALID)
            text = type(state.get(), keycode);
    }

    std::wstring wide = WideText(text.c_str());
    std::erase_if(wide, [](wchar_t character) { return IsControlCharacter(static_cast<std::uint32_t>(character)); });
    result.text = std::move(wide);
    if (!result.text.empty()) {
        result.type = CQVXKbKeyResult::rtText;
    } else if (deadKeyPending) {
        result.type = CQVXKbKeyResult::rtDeadKey;
        result.lastDeadKey = combination;
    }
    return result;
}
