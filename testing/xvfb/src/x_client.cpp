/*
 * Wraps one Xlib connection for tests: it draws on the root window, creates override-redirect
 * windows with solid square cursors, moves the pointer, fakes buttons and keys through XTEST,
 * lists windows, queries the pointer and keyboard, changes XKB keymaps and reads the screen back
 * as BGRA bytes. Methods that change the server end with XSync, so the change has been processed
 * when they return. Windows and cursors it creates are kept in State and released by the
 * destructor before the connection closes. ContinuousPainter runs its own XClient on a thread that
 * keeps filling an 8x8 square until the painter is destroyed.
 */
#include "xvfb/x_client.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <cstring>
#include <stdexcept>

namespace fixtures {

struct XClient::State {
    ::Display* display = nullptr;
    ::Window root = 0;
    GC gc = nullptr;
    std::vector<::Window> windows;
    std::vector<::Cursor> cursors;
};

XClient::XClient(std::string const& display) : state_(std::make_unique<State>())
{
    state_->display = XOpenDisplay(display.c_str());
    if (!state_->display)
        throw std::runtime_error("cannot connect to " + display);
    state_->root = DefaultRootWindow(state_->display);
    state_->gc = XCreateGC(state_->display, state_->root, 0, nullptr);
    // IncludeInferiors makes fills on the root draw over the windows mapped on it instead of being
    // clipped by them.
    XSetSubwindowMode(state_->display, state_->gc, IncludeInferiors);
}

XClient::~XClient()
{
    for (auto window : state_->windows)
        XDestroyWindow(state_->display, window);
    for (auto cursor : state_->cursors)
        XFreeCursor(state_->display, cursor);
    XFreeGC(state_->display, state_->gc);
    XCloseDisplay(state_->display);
}

void XClient::fill(std::uint32_t rgb, int x, int y, unsigned width, unsigned height)
{
    // rgb is used directly as the pixel value, which matches 0xRRGGBB on a 24-bit TrueColor
    // screen.
    XSetForeground(state_->display, state_->gc, rgb);
    XFillRectangle(state_->display, state_->root, state_->gc, x, y, width, height);
    XSync(state_->display, False);
}

void XClient::showWindowWithSquareCursor(std::uint32_t rgb, std::uint32_t cursorRgb, unsigned cursorSize, int x,
                                         int y, unsigned width, unsigned height)
{
    ::Display* display = state_->display;
    XSetWindowAttributes attributes{};
    // override_redirect keeps a window manager from reparenting or moving the window; popUps()
    // lists windows with this flag.
    attributes.override_redirect = True;
    attributes.background_pixel = rgb;
    ::Window const window = XCreateWindow(display, state_->root, x, y, width, height, 0, CopyFromParent,
                                          InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
    // Bitmap rows are padded to whole bytes: cursorSize 10 gives 2 bytes per row and 20 bytes in
    // all, every bit set, so the cursor is a filled square.
    std::vector<char> bits((cursorSize + 7) / 8 * cursorSize, static_cast<char>(0xff));
    Pixmap const shape = XCreateBitmapFromData(display, window, bits.data(), cursorSize, cursorSize);
    XColor colour{};
    // Each 8-bit channel is scaled to 16 bits by multiplying by 257: 0xff becomes 0xffff and 0x80
    // becomes 0x8080.
    colour.red = static_cast<unsigned short>(((cursorRgb >> 16) & 0xff) * 257);
    colour.green = static_cast<unsigned short>(((cursorRgb >> 8) & 0xff) * 257);
    colour.blue = static_cast<unsigned short>((cursorRgb & 0xff) * 257);
    ::Cursor const cursor = XCreatePixmapCursor(display, shape, shape, &colour, &colour, 0, 0);
    // The pixmap can be freed once the cursor has been made from it.
    XFreePixmap(display, shape);
    XDefineCursor(display, window, cursor);
    XMapRaised(display, window);
    state_->windows.push_back(window);
    state_->cursors.push_back(cursor);
    XSync(display, False);
}

void XClient::movePointer(int x, int y)
{
    // A source window of None moves the pointer to absolute (x, y) on the root.
    XWarpPointer(state_->display, None, state_->root, 0, 0, 0, 0, x, y);
    XSync(state_->display, False);
}

void XClient::click()
{
    // Button 1 is pressed and released wherever the pointer is.
    XTestFakeButtonEvent(state_->display, 1, True, CurrentTime);
    XTestFakeButtonEvent(state_->display, 1, False, CurrentTime);
    XSync(state_->display, False);
}

void XClient::fakeMotion(int x, int y)
{
    // Screen -1 means the screen the pointer is on.
    XTestFakeMotionEvent(state_->display, -1, x, y, CurrentTime);
    XSync(state_->display, False);
}

void XClient::fakeKey(std::string const& name, bool down)
{
    unsigned keycode = 0;
    // Looks for the keycode whose XKB name equals `name`, e.g. "AC01"; the first match wins, and
    // keycode 0 means none was found.
    if (XkbDescPtr keyboard = XkbGetMap(state_->display, 0, XkbUseCoreKbd)) {
        if (XkbGetNames(state_->display, XkbKeyNamesMask, keyboard) == Success && keyboard->names)
            for (int code = keyboard->min_key_code; code <= keyboard->max_key_code && keycode == 0; ++code)
                if (name == std::string(keyboard->names->keys[code].name,
                                        ::strnlen(keyboard->names->keys[code].name, XkbKeyNameLength)))
                    keycode = static_cast<unsigned>(code);
        XkbFreeKeyboard(keyboard, 0, True);
    }
    if (keycode == 0)
        throw std::runtime_error("no key " + name);
    XTestFakeKeyEvent(state_->display, keycode, down ? True : False, CurrentTime);
    XSync(state_->display, False);
}

void XClient::typeText(std::string const& text)
{
    ::Display* display = state_->display;
    const KeyCode shift = XKeysymToKeycode(display, XK_Shift_L);
    for (const char c : text) {
        // A character's byte value is its Latin-1 keysym, so 'a' (0x61) is XK_a; a newline becomes
        // Return.
        const KeySym symbol = c == '\n' ? XK_Return : static_cast<KeySym>(static_cast<unsigned char>(c));
        const KeyCode code = XKeysymToKeycode(display, symbol);
        const auto byte = static_cast<unsigned char>(c);
        // Only printable ASCII and newline are typed; any other byte, or a keysym on no key,
        // throws before that character's key is pressed.
        if (code == 0 || (c != '\n' && (byte < 0x20 || byte > 0x7e)))
            throw std::runtime_error(std::string("no key types '") + c + "'");
        // The keysym is on the key's first level, or its second with Shift.
        const bool shifted = XkbKeycodeToKeysym(display, code, 0, 0) != symbol;
        if (shifted)
            XTestFakeKeyEvent(display, shift, True, CurrentTime);
        XTestFakeKeyEvent(display, code, True, CurrentTime);
        XTestFakeKeyEvent(display, code, False, CurrentTime);
        if (shifted)
            XTestFakeKeyEvent(display, shift, False, CurrentTime);
        // Synced after each character, so a throw on a later character leaves the earlier ones
        // already typed.
        XSync(display, False);
    }
}

namespace {

// A window may go while it is looked at: the error that follows is no fault.
int ignoreXError(::Display*, XErrorEvent*)
{
    return 0;
}

} // namespace

std::vector<XClient::TopLevel> XClient::topLevels()
{
    return rootChildren(false);
}

std::vector<XClient::TopLevel> XClient::popUps()
{
    return rootChildren(true);
}

std::vector<XClient::TopLevel> XClient::rootChildren(bool overrideRedirect)
{
    ::Display* display = state_->display;
    // Syncing before swapping handlers sends errors from earlier requests to the previous handler.
    XSync(display, False);
    const auto previous = XSetErrorHandler(ignoreXError);
    // On every return path Restore syncs first, so errors from the requests made here arrive while
    // they are still ignored, and only then puts back the previous handler.
    struct Restore {
        ::Display* display;
        int (*handler)(::Display*, XErrorEvent*);
        ~Restore()
        {
            XSync(display, False);
            XSetErrorHandler(handler);
        }
    } restore{display, previous};
    ::Window root = 0, parent = 0;
    ::Window* children = nullptr;
    unsigned count = 0;
    std::vector<TopLevel> found;
    if (!XQueryTree(display, state_->root, &root, &parent, &children, &count))
        return found;
    for (unsigned i = 0; i < count; ++i) {
        XWindowAttributes attributes{};
        // Keeps only viewable children whose override_redirect flag equals the argument: false
        // gives topLevels(), true gives popUps().
        if (!XGetWindowAttributes(display, children[i], &attributes) || attributes.map_state != IsViewable ||
            static_cast<bool>(attributes.override_redirect) != overrideRedirect)
            continue;
        TopLevel window;
        window.id = children[i];
        window.x = attributes.x;
        window.y = attributes.y;
        window.width = static_cast<unsigned>(attributes.width);
        window.height = static_cast<unsigned>(attributes.height);
        XClassHint hint{};
        // res_class is copied as the program's name; both strings come from Xlib and are freed
        // here.
        if (XGetClassHint(display, children[i], &hint)) {
            if (hint.res_class)
                window.program = hint.res_class;
            XFree(hint.res_name);
            XFree(hint.res_class);
        }
        ::Window owner = 0;
        // transientFor is set only when the window carries the hint.
        if (XGetTransientForHint(display, children[i], &owner))
            window.transientFor = owner;
        found.push_back(std::move(window));
    }
    XFree(children);
    return found;
}

std::pair<int, int> XClient::pointerPosition()
{
    ::Window root = 0, child = 0;
    int x = 0, y = 0, windowX = 0, windowY = 0;
    unsigned mask = 0;
    XQueryPointer(state_->display, state_->root, &root, &child, &x, &y, &windowX, &windowY, &mask);
    return {x, y};
}

unsigned XClient::pointerButtons()
{
    ::Window root = 0, child = 0;
    int x = 0, y = 0, windowX = 0, windowY = 0;
    unsigned mask = 0;
    XQueryPointer(state_->display, state_->root, &root, &child, &x, &y, &windowX, &windowY, &mask);
    // Only the five button bits are kept; modifier bits are dropped.
    return mask & (Button1Mask | Button2Mask | Button3Mask | Button4Mask | Button5Mask);
}

std::vector<std::string> XClient::keysDown()
{
    // XQueryKeymap fills 256 bits, one per keycode: keycode 38 is bit 6 of byte 4.
    char keys[32] = {};
    XQueryKeymap(state_->display, keys);
    std::vector<std::string> names;
    XkbDescPtr keyboard = XkbGetMap(state_->display, 0, XkbUseCoreKbd);
    if (keyboard)
        XkbGetNames(state_->display, XkbKeyNamesMask, keyboard);
    // X keycodes start at 8, so lower bits are never examined.
    for (unsigned keycode = 8; keycode < 256; ++keycode) {
        if (!(keys[keycode / 8] & (1 << (keycode % 8))))
            continue;
        if (keyboard && keyboard->names && keyboard->names->keys)
            names.emplace_back(keyboard->names->keys[keycode].name,
                               ::strnlen(keyboard->names->keys[keycode].name, XkbKeyNameLength));
        else
            names.push_back("#" + std::to_string(keycode));
    }
    if (keyboard)
        XkbFreeKeyboard(keyboard, 0, True);
    return names;
}

bool XClient::capsLock()
{
    XkbStateRec state{};
    XkbGetState(state_->display, XkbUseCoreKbd, &state);
    // Caps Lock counts as on when the Lock modifier is locked, not merely while the key is held.
    return (state.locked_mods & LockMask) != 0;
}

void XClient::lockGroup(unsigned group)
{
    // Group 0 is the keymap's first layout, group 1 its second.
    XkbLockGroup(state_->display, XkbUseCoreKbd, group);
    XSync(state_->display, False);
}

void XClient::loadKeymap(std::string const& symbols)
{
    // Only the symbols vary; keycodes, types and compat are fixed. With symbols "pc+us", the
    // keymap has a US layout and evdev keycodes.
    std::string keycodes = "evdev+aliases(qwerty)", types = "complete", compat = "complete",
                symbolNames = symbols;
    XkbComponentNamesRec names{};
    // The names are copied into local strings because XkbComponentNamesRec holds non-const char
    // pointers.
    names.keycodes = keycodes.data();
    names.types = types.data();
    names.compat = compat.data();
    names.symbols = symbolNames.data();
    // Fetches every component except geometry and, with the last argument True, loads the keymap
    // into the server.
    XkbDescPtr keyboard = XkbGetKeyboardByName(state_->display, XkbUseCoreKbd, &names, XkbGBN_AllComponentsMask,
                                               XkbGBN_AllComponentsMask & ~XkbGBN_GeometryMask, True);
    if (!keyboard)
        throw std::runtime_error("the server did not load the keymap " + symbols);
    XkbFreeKeyboard(keyboard, XkbAllComponentsMask, True);
    XSync(state_->display, False);
}

void XClient::setXkbRulesNames(std::string const& rules, std::string const& model, std::string const& layout,
                               std::string const& variant, std::string const& options)
{
    // Five texts, each ended by a zero byte.
    std::string bytes;
    // Rules "evdev", model "pc105", layout "us" and empty variant and options give
    // "evdev\0pc105\0us\0\0\0".
    for (std::string const* text : {&rules, &model, &layout, &variant, &options})
        bytes.append(*text).push_back('\0');
    Atom const property = XInternAtom(state_->display, "_XKB_RULES_NAMES", False);
    XChangeProperty(state_->display, DefaultRootWindow(state_->display), property, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<unsigned char const*>(bytes.data()), static_cast<int>(bytes.size()));
    XSync(state_->display, False);
}

std::vector<unsigned long> XClient::keyboardMapping()
{
    int minimum = 0, maximum = 0, perKeycode = 0;
    XDisplayKeycodes(state_->display, &minimum, &maximum);
    // The result is flattened: the keysym for level l of keycode k is at (k - minimum) *
    // perKeycode + l.
    KeySym* symbols = XGetKeyboardMapping(state_->display, static_cast<KeyCode>(minimum), maximum - minimum + 1,
                                          &perKeycode);
    std::vector<unsigned long> mapping(symbols, symbols + static_cast<std::ptrdiff_t>(maximum - minimum + 1) * perKeycode);
    XFree(symbols);
    return mapping;
}

std::pair<unsigned, unsigned> XClient::screenSize()
{
    const int screen = DefaultScreen(state_->display);
    return {static_cast<unsigned>(DisplayWidth(state_->display, screen)),
            static_cast<unsigned>(DisplayHeight(state_->display, screen))};
}

std::vector<std::uint8_t> XClient::read(int x, int y, unsigned width, unsigned height)
{
    // Captures the root including the windows on it; a null image is turned into an exception.
    XImage* image = XGetImage(state_->display, state_->root, x, y, width, height, AllPlanes, ZPixmap);
    if (!image)
        throw std::runtime_error("XGetImage failed");
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4);
    for (unsigned row = 0; row < height; ++row)
        for (unsigned column = 0; column < width; ++column) {
            // XGetPixel gives 0x00RRGGBB on a 24-bit TrueColor screen; setting the top byte and
            // copying it in host byte order yields blue, green, red and alpha bytes on a
            // little-endian host.
            std::uint32_t const pixel = 0xff000000u | static_cast<std::uint32_t>(XGetPixel(image, column, row));
            std::memcpy(&pixels[(static_cast<std::size_t>(row) * width + column) * 4], &pixel, 4);
        }
    XDestroyImage(image);
    return pixels;
}

ContinuousPainter::ContinuousPainter(std::string const& display, int x, int y)
    : thread_([this, display, x, y] {
        XClient client(display);
        // Loops until the destructor clears painting_; odd passes fill white and even passes
        // black, each paced by fill's XSync.
        for (std::uint32_t i = 0; painting_; ++i)
            client.fill(i & 1 ? 0xffffff : 0x000000, x, y, 8, 8);
    })
{
}

ContinuousPainter::~ContinuousPainter()
{
    // The thread sees the cleared flag after its current fill, and its XClient is destroyed on
    // that thread before join returns.
    painting_ = false;
    thread_.join();
}

} // namespace fixtures
