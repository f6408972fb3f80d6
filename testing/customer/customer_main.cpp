// helmora-customer: the customer at the demo's display (see CMakeLists.txt).
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "xvfb/window_parts.h"
#include "xvfb/x_client.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using fixtures::XClient;

constexpr char const* kUsage = R"(usage: helmora-customer [--program CLASS] [--within SECONDS] COMMAND
  reply TEXT        click into the session window's chat input, type TEXT and press Return
  prompt            wait until the session window shows a prompt; print its buttons
  click N           click the prompt's N-th button (from the left); wait until the prompt has gone
  settle            wait until the session window has looked the same for a second
  menu              click the program's smallest window (the menu bar's status item); wait
                    until its menu is open; print its entries
  entry N           click the open menu's N-th entry (from the top; -N from the bottom); wait
                    until the menu has gone
  --program CLASS   the session window's program, its WM_CLASS class (HelmoraRemoteSupportUi)
  --within SECONDS  how long to wait for the window, its chat input, its prompt or its menu (600)
)";

// How often the screen is looked at while waiting.
constexpr auto kLookAgain = 100ms;

struct Options {
    std::string program = "HelmoraRemoteSupportUi";
    std::chrono::seconds within{600};
    std::vector<std::string> command;
};

std::optional<Options> parse(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (word == "--program" && i + 1 < argc) {
            options.program = argv[++i];
        } else if (word == "--within" && i + 1 < argc) {
            const int seconds = std::atoi(argv[++i]);
            if (seconds <= 0)
                return std::nullopt;
            options.within = std::chrono::seconds(seconds);
        } else {
            options.command.push_back(word);
        }
    }
    if (options.command.empty())
        return std::nullopt;
    // The commands, with how many words follow each.
    static const std::map<std::string, std::size_t> commands = {
        {"reply", 1}, {"prompt", 0}, {"click", 1}, {"settle", 0}, {"menu", 0}, {"entry", 1}};
    const auto known = commands.find(options.command.front());
    if (known == commands.end() || options.command.size() != known->second + 1)
        return std::nullopt;
    return options;
}

class Customer {
public:
    Customer(XClient& display, Options const& options) : display_(display), options_(options) {}

    // The program's main window: its largest window that belongs to no other.
    std::optional<XClient::TopLevel> window()
    {
        std::optional<XClient::TopLevel> found;
        for (auto const& shown : display_.topLevels())
            if (shown.program == options_.program && !ownedByProgram(shown) &&
                (!found || shown.width * shown.height > found->width * found->height))
                found = shown;
        return found;
    }
    // The prompt on top of the program's windows: a window of its that belongs to another.
    std::optional<XClient::TopLevel> prompt()
    {
        std::optional<XClient::TopLevel> found;
        for (auto const& shown : display_.topLevels())
            if (shown.program == options_.program && ownedByProgram(shown))
                found = shown; // bottom-most first: the last is on top
        return found;
    }
    // The program's smallest window that belongs to no other: the status
    // item of the menu bar, beside its larger windows.
    std::optional<XClient::TopLevel> smallestWindow()
    {
        std::optional<XClient::TopLevel> found;
        for (auto const& shown : display_.topLevels())
            if (shown.program == options_.program && !ownedByProgram(shown) &&
                (!found || shown.width * shown.height < found->width * found->height))
                found = shown;
        return found;
    }
    // The menu the program has open: its pop-up on top (one that names no
    // program counts as the program's).
    std::optional<XClient::TopLevel> menu()
    {
        std::optional<XClient::TopLevel> found;
        for (auto const& shown : display_.popUps())
            if (shown.program == options_.program || shown.program.empty())
                found = shown;
        return found;
    }
    // The entries of the open menu, on the screen; empty while there is none.
    std::vector<fixtures::Area> menuEntries()
    {
        auto shown = menu();
        if (!shown)
            return {};
        const auto bytes = pixels(*shown);
        auto entries = fixtures::menuEntries({bytes, shown->width, shown->height});
        for (auto& entry : entries) {
            entry.x += shown->x;
            entry.y += shown->y;
        }
        return entries;
    }
    // What the screen shows of `window`.
    std::vector<std::uint8_t> pixels(XClient::TopLevel& window)
    {
        const auto [width, height] = display_.screenSize();
        // Only the part on the screen can be read.
        const int right = std::min<int>(window.x + static_cast<int>(window.width), static_cast<int>(width));
        const int bottom = std::min<int>(window.y + static_cast<int>(window.height), static_cast<int>(height));
        window.x = std::max(window.x, 0);
        window.y = std::max(window.y, 0);
        if (right <= window.x || bottom <= window.y)
            return {};
        window.width = static_cast<unsigned>(right - window.x);
        window.height = static_cast<unsigned>(bottom - window.y);
        return display_.read(window.x, window.y, window.width, window.height);
    }
    // The buttons of the prompt on top, on the screen; empty while there is none.
    std::vector<fixtures::Area> promptButtons()
    {
        auto shown = prompt();
        if (!shown)
            return {};
        const auto bytes = pixels(*shown);
        auto buttons = fixtures::bottomButtons({bytes, shown->width, shown->height});
        for (auto& button : buttons) {
            button.x += shown->x;
            button.y += shown->y;
        }
        return buttons;
    }
    // The chat input of the main window, on the screen.
    std::optional<fixtures::Area> chatInput()
    {
        auto shown = window();
        if (!shown)
            return std::nullopt;
        const auto bytes = pixels(*shown);
        const fixtures::Picture picture{bytes, shown->width, shown->height};
        // The input spans the window's middle; a line through it may meet a
        // label below it, so a line left and right of the middle is tried too.
        for (const unsigned part : {2u, 3u}) {
            for (const unsigned column : {shown->width / part, shown->width - shown->width / part}) {
                if (auto field = fixtures::lowestWhiteField(picture, column)) {
                    field->x += shown->x;
                    field->y += shown->y;
                    return field;
                }
            }
        }
        return std::nullopt;
    }

    // Moves the pointer to `area`'s middle as a hand would, and clicks.
    void clickOn(fixtures::Area const& area)
    {
        display_.fakeMotion(area.centreX(), area.centreY());
        display_.click();
    }
    void type(std::string const& text) { display_.typeText(text); }

    // Waits until `found` answers, looking again and again; false after the
    // time allowed.
    template <class Found>
    bool waitFor(Found&& found)
    {
        const auto deadline = Clock::now() + options_.within;
        while (!found()) {
            if (Clock::now() >= deadline)
                return false;
            std::this_thread::sleep_for(kLookAgain);
        }
        return true;
    }

    // Waits until `look` (promptButtons, menuEntries) finds at least
    // `atLeast` areas and the next look agrees: a window caught while it is
    // still drawn or laid out shows fewer, or others. False after the time
    // allowed.
    template <class Look>
    bool waitForSteady(Look&& look, std::size_t atLeast, std::vector<fixtures::Area>& found)
    {
        std::vector<fixtures::Area> before;
        return waitFor([&] {
            before = std::exchange(found, look());
            return found.size() >= atLeast && found == before;
        });
    }

private:
    bool ownedByProgram(XClient::TopLevel const& shown)
    {
        if (shown.transientFor == 0)
            return false;
        const auto all = display_.topLevels();
        return std::any_of(all.begin(), all.end(), [&](auto const& other) {
            return other.id == shown.transientFor && other.program == options_.program;
        });
    }

    XClient& display_;
    Options const& options_;
};

int reply(Customer& customer, std::string const& text)
{
    std::optional<fixtures::Area> input;
    if (!customer.waitFor([&] { return (input = customer.chatInput()).has_value(); })) {
        std::cerr << "no chat input in the session window\n";
        return 1;
    }
    customer.clickOn(*input);
    customer.type(text + "\n");
    std::cout << "types in the chat: " << text << std::endl;
    return 0;
}

int prompt(Customer& customer)
{
    std::vector<fixtures::Area> buttons;
    if (!customer.waitForSteady([&] { return customer.promptButtons(); }, 1, buttons)) {
        std::cerr << "the session window shows no prompt\n";
        return 1;
    }
    std::cout << "a prompt with " << buttons.size() << (buttons.size() == 1 ? " button" : " buttons") << std::endl;
    return 0;
}

// Whether two looks at a window show the same, but for a text cursor's blink.
bool same(std::vector<std::uint8_t> const& before, std::vector<std::uint8_t> const& after)
{
    constexpr std::size_t kBlinkPixels = 64;
    if (before.empty() || before.size() != after.size())
        return false;
    std::size_t changed = 0;
    for (std::size_t i = 0; i < before.size() && changed <= kBlinkPixels; i += 4)
        changed += std::memcmp(&before[i], &after[i], 4) != 0;
    return changed <= kBlinkPixels;
}

int settle(Customer& customer)
{
    constexpr auto kStill = 1s;
    std::vector<std::uint8_t> last;
    auto since = Clock::now();
    const bool settled = customer.waitFor([&] {
        auto shown = customer.window();
        auto now = shown ? customer.pixels(*shown) : std::vector<std::uint8_t>();
        if (!same(last, now)) {
            last = std::move(now);
            since = Clock::now();
            return false;
        }
        return Clock::now() - since >= kStill;
    });
    if (!settled) {
        std::cerr << "the session window did not settle\n";
        return 1;
    }
    return 0;
}

int click(Customer& customer, std::string const& which)
{
    const int index = std::atoi(which.c_str());
    if (index < 1) {
        std::cerr << kUsage;
        return 2;
    }
    // A countdown on a button may move the others between a look and the
    // click: a prompt still up afterwards is clicked again.
    constexpr int kTries = 3;
    for (int attempt = 0; attempt < kTries; ++attempt) {
        std::vector<fixtures::Area> buttons;
        if (!customer.waitFor([&] { return (buttons = customer.promptButtons()).size() >= std::size_t(index); })) {
            std::cerr << "the session window shows no prompt with " << index << " buttons\n";
            return 1;
        }
        const auto shown = customer.prompt();
        if (!shown)
            continue;
        customer.clickOn(buttons[std::size_t(index) - 1]);
        const auto deadline = Clock::now() + 5s;
        while (Clock::now() < deadline) {
            const auto now = customer.prompt();
            if (!now || now->id != shown->id)
                return 0;
            std::this_thread::sleep_for(kLookAgain);
        }
    }
    std::cerr << "the prompt stayed after " << kTries << " clicks\n";
    return 1;
}

int menu(Customer& customer)
{
    std::optional<XClient::TopLevel> item;
    if (!customer.waitFor([&] { return (item = customer.smallestWindow()).has_value(); })) {
        std::cerr << "the program shows no window\n";
        return 1;
    }
    customer.clickOn({item->x, item->y, item->width, item->height});
    std::vector<fixtures::Area> entries;
    if (!customer.waitForSteady([&] { return customer.menuEntries(); }, 1, entries)) {
        std::cerr << "no menu opened\n";
        return 1;
    }
    std::cout << "a menu with " << entries.size() << (entries.size() == 1 ? " entry" : " entries") << std::endl;
    return 0;
}

int entry(Customer& customer, std::string const& which)
{
    const int index = std::atoi(which.c_str());
    if (index == 0) {
        std::cerr << kUsage;
        return 2;
    }
    const std::size_t needed = static_cast<std::size_t>(std::abs(index));
    std::vector<fixtures::Area> entries;
    if (!customer.waitForSteady([&] { return customer.menuEntries(); }, needed, entries)) {
        std::cerr << "no open menu with " << needed << " entries\n";
        return 1;
    }
    customer.clickOn(index > 0 ? entries[needed - 1] : entries[entries.size() - needed]);
    if (!customer.waitFor([&] { return !customer.menu().has_value(); })) {
        std::cerr << "the menu stayed open\n";
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const auto options = parse(argc, argv);
    if (!options) {
        std::cerr << kUsage;
        return 2;
    }
    const char* display = std::getenv("DISPLAY");
    try {
        XClient client(display ? display : "");
        Customer customer(client, *options);
        const auto& command = options->command;
        if (command.front() == "reply")
            return reply(customer, command[1]);
        if (command.front() == "prompt")
            return prompt(customer);
        if (command.front() == "settle")
            return settle(customer);
        if (command.front() == "menu")
            return menu(customer);
        if (command.front() == "entry")
            return entry(customer, command[1]);
        return click(customer, command[1]);
    } catch (std::exception const& error) {
        std::cerr << error.what() << "\n";
        return 1;
    }
}
