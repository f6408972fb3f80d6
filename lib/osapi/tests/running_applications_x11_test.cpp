#include "osapi/running_applications.h"

#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <string_view>

#include <gtest/gtest.h>

#include "fixtures/temp_dir.h"

namespace {

// Plays the window manager on the test display: makes client windows and
// keeps the client list on the root window.
class WindowManagerStandIn {
public:
    WindowManagerStandIn() : connection_(::xcb_connect(nullptr, nullptr))
    {
        screen_ = ::xcb_setup_roots_iterator(::xcb_get_setup(connection_)).data;
    }
    ~WindowManagerStandIn()
    {
        ::xcb_delete_property(connection_, screen_->root, atom("_NET_CLIENT_LIST"));
        for (const xcb_window_t window : windows_)
            ::xcb_destroy_window(connection_, window);
        ::xcb_flush(connection_);
        ::xcb_disconnect(connection_);
    }

    bool usable() const { return ::xcb_connection_has_error(connection_) == 0; }

    xcb_window_t makeWindow()
    {
        const xcb_window_t window = ::xcb_generate_id(connection_);
        ::xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window, screen_->root, 0, 0, 10, 10, 0,
                            XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual, 0, nullptr);
        windows_.push_back(window);
        return window;
    }

    void setText(xcb_window_t window, const char* property, const char* type, std::string_view value)
    {
        ::xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, atom(property), atom(type), 8,
                              static_cast<std::uint32_t>(value.size()), value.data());
    }

    void setPid(xcb_window_t window, std::uint32_t pid)
    {
        ::xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32,
                              1, &pid);
    }

    void setClientList(std::vector<xcb_window_t> const& clients)
    {
        ::xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, screen_->root, atom("_NET_CLIENT_LIST"),
                              XCB_ATOM_WINDOW, 32, static_cast<std::uint32_t>(clients.size()), clients.data());
    }

    void destroy(xcb_window_t window)
    {
        ::xcb_destroy_window(connection_, window);
        std::erase(windows_, window);
    }

    // Waits until the server has done all that was asked.
    void sync()
    {
        std::free(::xcb_get_input_focus_reply(connection_, ::xcb_get_input_focus(connection_), nullptr));
    }

private:
    xcb_atom_t atom(const char* name)
    {
        auto* reply = ::xcb_intern_atom_reply(
            connection_, ::xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
        const xcb_atom_t atom = reply->atom;
        std::free(reply);
        return atom;
    }

    xcb_connection_t* connection_;
    xcb_screen_t* screen_ = nullptr;
    std::vector<xcb_window_t> windows_;
};

} // namespace

TEST(RunningApplications, ListsTheWindowManagersClientsWithTitleClassAndProcess)
{
    WindowManagerStandIn manager;
    ASSERT_TRUE(manager.usable());
    const auto editor = manager.makeWindow();
    manager.setText(editor, "_NET_WM_NAME", "UTF8_STRING", "Über – Editor");
    manager.setText(editor, "WM_NAME", "STRING", "ignored when the UTF-8 title is there");
    manager.setText(editor, "WM_CLASS", "STRING", std::string_view("editor\0Editor\0", 14));
    manager.setPid(editor, static_cast<std::uint32_t>(::getpid()));
    const auto gone = manager.makeWindow();
    const auto old = manager.makeWindow();
    manager.setText(old, "WM_NAME", "STRING", "caf\xe9");
    manager.setClientList({editor, gone, old});
    manager.destroy(gone);
    manager.sync();

    const auto windows = osapi::createRunningApplications(std::getenv("DISPLAY"))->clientWindows();
    ASSERT_EQ(windows.size(), 2u);
    EXPECT_EQ(windows[0].title, "Über – Editor");
    EXPECT_EQ(windows[0].className, "Editor");
    EXPECT_EQ(windows[0].pid, ::getpid());
    EXPECT_EQ(windows[1].title, "café");
    EXPECT_EQ(windows[1].className, "");
    EXPECT_EQ(windows[1].pid, 0);
    EXPECT_EQ(osapi::systemRunningApplications().clientWindows().size(), 2u);
}

TEST(RunningApplications, NoDisplayNoApplications)
{
    EXPECT_TRUE(osapi::createRunningApplications("")->clientWindows().empty());
    EXPECT_TRUE(osapi::createRunningApplications(":999")->clientWindows().empty());
    fixtures::ScopedEnv display("DISPLAY", std::nullopt);
    EXPECT_TRUE(osapi::systemRunningApplications().clientWindows().empty());
}
