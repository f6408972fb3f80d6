#include "osapi/key_poster.h"

#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <vector>

#include "osapi/own_input_events.h"
#include "x11/connection.h"
#include "x11/xkb_names.h"

namespace osapi {

namespace {

// A keycode the poster may give a character to.
struct SpareKey {
    std::uint32_t keycode = 0;
    KeySym keysym = NoSymbol; // what the poster mapped it to; NoSymbol: untouched
    bool down = false;
};

// evdev names keys without a standard role "I" and their number ("I248").
bool isGenericKeyName(std::string const& name)
{
    return name.empty() || (name.size() > 1 && name[0] == 'I' &&
                            std::all_of(name.begin() + 1, name.end(), [](unsigned char c) { return std::isdigit(c); }));
}

class KeyPoster final : public IKeyPoster {
public:
    explicit KeyPoster(std::unique_ptr<x11::Connection> connection, int xkbEventBase)
        : connection_(std::move(connection)), display_(connection_->display()), xkbEventBase_(xkbEventBase)
    {
        XDisplayKeycodes(display_, &minKeycode_, &maxKeycode_);
        XkbSelectEvents(display_, XkbUseCoreKbd, XkbNewKeyboardNotifyMask | XkbNamesNotifyMask,
                        XkbNewKeyboardNotifyMask | XkbNamesNotifyMask);
        connection_->sync();
        readKeymapNames();
    }

    ~KeyPoster() override
    {
        std::lock_guard lock(mutex_);
        restoreSpareKeys();
    }

    std::uint32_t keycode(std::string_view name) override
    {
        std::lock_guard lock(mutex_);
        followKeymapChanges();
        return names_ ? names_->keycode(name) : 0;
    }

    std::string model() override
    {
        std::lock_guard lock(mutex_);
        followKeymapChanges();
        return rules_ ? rules_->model : std::string();
    }

    bool postKey(std::uint32_t keycode, bool down, std::uint32_t flags) override
    {
        std::lock_guard lock(mutex_);
        followKeymapChanges();
        if (keycode < static_cast<std::uint32_t>(minKeycode_) || keycode > static_cast<std::uint32_t>(maxKeycode_))
            return false;
        return send(keycode, down, flags);
    }

    bool postKeysym(std::uint32_t keysym, bool down, std::uint32_t flags) override
    {
        std::lock_guard lock(mutex_);
        followKeymapChanges();
        if (keysym == NoSymbol)
            return false;
        if (!down) {
            SpareKey* const spare = spareTyping(keysym);
            if (!spare || !send(spare->keycode, false, flags))
                return false;
            spare->down = false;
            return true;
        }
        SpareKey* spare = spareTyping(keysym);
        if (!spare) {
            spare = nextFreeSpare();
            if (!spare)
                return false;
            KeySym both[2] = {keysym, keysym};
            XChangeKeyboardMapping(display_, static_cast<int>(spare->keycode), 2, both, 1);
            spare->keysym = keysym;
        }
        if (!pressUnlocked(spare->keycode, flags))
            return false;
        spare->down = true;
        return true;
    }

private:
    bool send(std::uint32_t keycode, bool down, std::uint32_t flags)
    {
        if (connection_->broken())
            return false;
        // Written first: an observer may see the event before this call returns.
        auto const number = recordKey(keycode, down, flags);
        XTestFakeKeyEvent(display_, keycode, down ? True : False, CurrentTime);
        bool const sent = connection_->sync() == 0;
        OwnInputEvents::instance().handled(number);
        return sent;
    }

    static std::uint64_t recordKey(std::uint32_t keycode, bool down, std::uint32_t flags)
    {
        OwnInputEvent event;
        event.kind = OwnInputEvent::Kind::Key;
        event.code = keycode;
        event.down = down;
        event.flags = flags;
        return OwnInputEvents::instance().record(event);
    }

    // A spare key's symbol is the same on every level, so nothing the
    // keymap does changes it - except Caps Lock, which clients apply to a
    // key that does not use it themselves (capitalising "a" to "A"). The
    // press is therefore made with the lock open and the lock restored
    // after it: clients see the state change before the key and after it.
    bool pressUnlocked(std::uint32_t keycode, std::uint32_t flags)
    {
        XkbStateRec state{};
        bool const locked = XkbGetState(display_, XkbUseCoreKbd, &state) == Success && (state.locked_mods & LockMask);
        if (locked)
            XkbLockModifiers(display_, XkbUseCoreKbd, LockMask, 0);
        bool const sent = send(keycode, true, flags);
        if (locked) {
            XkbLockModifiers(display_, XkbUseCoreKbd, LockMask, LockMask);
            connection_->sync();
        }
        return sent;
    }

    SpareKey* spareTyping(std::uint32_t keysym)
    {
        auto const found = std::find_if(spares_.begin(), spares_.end(),
                                        [&](SpareKey const& spare) { return spare.keysym == keysym; });
        return found != spares_.end() ? &*found : nullptr;
    }

    // The next spare key in turn that is not held down.
    SpareKey* nextFreeSpare()
    {
        if (!sparesFound_)
            findSpareKeys();
        for (std::size_t tried = 0; tried < spares_.size(); ++tried) {
            SpareKey& candidate = spares_[nextSpare_];
            nextSpare_ = (nextSpare_ + 1) % spares_.size();
            if (!candidate.down)
                return &candidate;
        }
        return nullptr;
    }

    // Keycodes without symbols, from the top of the range; keys whose name
    // gives them no role first.
    void findSpareKeys()
    {
        sparesFound_ = true;
        spares_.clear();
        nextSpare_ = 0;
        int const count = maxKeycode_ - minKeycode_ + 1;
        int perKeycode = 0;
        KeySym* symbols = XGetKeyboardMapping(display_, static_cast<KeyCode>(minKeycode_), count, &perKeycode);
        if (!symbols)
            return;
        std::vector<std::uint32_t> generic, named;
        for (int keycode = maxKeycode_; keycode >= minKeycode_; --keycode) {
            KeySym const* entry = symbols + static_cast<std::ptrdiff_t>(keycode - minKeycode_) * perKeycode;
            if (std::any_of(entry, entry + perKeycode, [](KeySym symbol) { return symbol != NoSymbol; }))
                continue;
            auto const code = static_cast<std::uint32_t>(keycode);
            (isGenericKeyName(names_ ? names_->name(code) : std::string()) ? generic : named).push_back(code);
        }
        XFree(symbols);
        generic.insert(generic.end(), named.begin(), named.end());
        for (std::size_t i = 0; i < generic.size() && spares_.size() < static_cast<std::size_t>(kSpareKeycodes); ++i)
            spares_.push_back({generic[i]});
    }

    void restoreSpareKeys()
    {
        if (connection_->broken())
            return;
        followKeymapChanges();
        for (SpareKey const& spare : spares_) {
            if (spare.down)
                send(spare.keycode, false, 0);
            if (spare.keysym == NoSymbol)
                continue;
            // Only a mapping that is still ours: someone may have changed it since.
            int perKeycode = 0;
            KeySym* symbols = XGetKeyboardMapping(display_, static_cast<KeyCode>(spare.keycode), 1, &perKeycode);
            bool const ours = symbols && perKeycode > 0 && symbols[0] == spare.keysym;
            if (symbols)
                XFree(symbols);
            if (ours) {
                KeySym none = NoSymbol;
                XChangeKeyboardMapping(display_, static_cast<int>(spare.keycode), 1, &none, 1);
            }
        }
        connection_->sync();
    }

    void readKeymapNames()
    {
        names_ = x11::XkbKeyNames::read(display_);
        rules_ = x11::readXkbRulesNames(display_);
    }

    // Handles the XKB notices that arrived: a new keymap drops every spare
    // key's mapping (and may bring other keys and names).
    void followKeymapChanges()
    {
        if (connection_->broken())
            return;
        bool namesChanged = false, keymapReplaced = false;
        while (XPending(display_) > 0) {
            XEvent event;
            XNextEvent(display_, &event);
            if (event.type != xkbEventBase_)
                continue;
            auto const& notice = reinterpret_cast<XkbAnyEvent const&>(event);
            keymapReplaced = keymapReplaced || notice.xkb_type == XkbNewKeyboardNotify;
            namesChanged = namesChanged || notice.xkb_type == XkbNamesNotify;
        }
        // Our own mapping changes come with a new-keyboard notice too; a
        // replaced keymap shows in the spare keys' symbols.
        if (keymapReplaced && !spareKeysStillOurs()) {
            sparesFound_ = false;
            spares_.clear();
        }
        if (keymapReplaced || namesChanged)
            readKeymapNames();
    }

    // Whether every spare key still has exactly the symbols the poster gave it.
    bool spareKeysStillOurs()
    {
        if (spares_.empty())
            return true;
        int const count = maxKeycode_ - minKeycode_ + 1;
        int perKeycode = 0;
        KeySym* symbols = XGetKeyboardMapping(display_, static_cast<KeyCode>(minKeycode_), count, &perKeycode);
        if (!symbols)
            return false;
        bool const ours = std::all_of(spares_.begin(), spares_.end(), [&](SpareKey const& spare) {
            KeySym const* entry =
                symbols + static_cast<std::ptrdiff_t>(spare.keycode - static_cast<std::uint32_t>(minKeycode_)) * perKeycode;
            return entry[0] == spare.keysym && std::all_of(entry, entry + perKeycode, [&](KeySym symbol) {
                       return symbol == NoSymbol || symbol == spare.keysym;
                   });
        });
        XFree(symbols);
        return ours;
    }

    // The connection is shared by the threads that post: the input thread,
    // and whoever releases the keys held at the end.
    std::mutex mutex_;
    std::unique_ptr<x11::Connection> connection_;
    ::Display* display_;
    int xkbEventBase_;
    int minKeycode_ = 8;
    int maxKeycode_ = 255;
    std::optional<x11::XkbKeyNames> names_;
    std::optional<x11::XkbRulesNames> rules_;
    bool sparesFound_ = false;
    std::vector<SpareKey> spares_;
    std::size_t nextSpare_ = 0;
};

} // namespace

std::unique_ptr<IKeyPoster> createKeyPoster(std::optional<std::string> const& displayName)
{
    auto connection = x11::Connection::open(displayName);
    if (!connection)
        return nullptr;
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(connection->display(), &eventBase, &errorBase, &major, &minor))
        return nullptr;
    int opcode = 0, xkbEventBase = 0, xkbErrorBase = 0;
    int xkbMajor = XkbMajorVersion, xkbMinor = XkbMinorVersion;
    if (!XkbQueryExtension(connection->display(), &opcode, &xkbEventBase, &xkbErrorBase, &xkbMajor, &xkbMinor))
        return nullptr;
    return std::make_unique<KeyPoster>(std::move(connection), xkbEventBase);
}

} // namespace osapi
