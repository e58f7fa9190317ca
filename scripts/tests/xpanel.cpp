// xpanel HEIGHT [top|bottom]: a desktop panel along the top (or the bottom) of the X screen,
// as a laptop's desktop has one: a dock window HEIGHT pixels high across the screen's width
// that reserves its strip (_NET_WM_STRUT_PARTIAL), so the window manager leaves it out of the
// work area it gives the other windows (_NET_WORKAREA). Prints "ready" once the window
// manager has taken the strip off the work area, then stays until it is killed. HEIGHT 0
// puts up no panel and only waits for the window manager to give a work area.
#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

namespace {

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> r(
        xcb_intern_atom_reply(
            c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr),
        &std::free);
    return r ? r->atom : XCB_ATOM_NONE;
}

// The work area the window manager gives (x, y, width, height), or false while it gives none.
bool workArea(xcb_connection_t* c, xcb_window_t root, xcb_atom_t workArea, uint32_t (&area)[4]) {
    std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> r(
        xcb_get_property_reply(c, xcb_get_property(c, 0, root, workArea, XCB_ATOM_CARDINAL, 0, 4),
                               nullptr),
        &std::free);
    if (!r || xcb_get_property_value_length(r.get()) < 16) return false;
    std::memcpy(area, xcb_get_property_value(r.get()), sizeof area);
    return true;
}

} // namespace

int main(int argc, char** argv) {
    const int height = argc >= 2 ? std::atoi(argv[1]) : 0;
    const bool bottom = argc == 3 && std::strcmp(argv[2], "bottom") == 0;
    if (argc < 2 || argc > 3 || height < 0 || (argc == 3 && !bottom && std::strcmp(argv[2], "top") != 0)) {
        std::fprintf(stderr, "usage: xpanel HEIGHT [top|bottom]\n");
        return 2;
    }
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        std::fprintf(stderr, "xpanel: no X display\n");
        return 1;
    }
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const uint16_t width = screen->width_in_pixels;
    const uint16_t screenHeight = screen->height_in_pixels;
    if (height > 0) {
        const xcb_window_t panel = xcb_generate_id(c);
        const uint32_t values[] = {0x303030u};
        xcb_create_window(c, XCB_COPY_FROM_PARENT, panel, screen->root, 0,
                          static_cast<int16_t>(bottom ? screenHeight - height : 0), width,
                          static_cast<uint16_t>(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          screen->root_visual, XCB_CW_BACK_PIXEL, values);
        const xcb_atom_t dock = atom(c, "_NET_WM_WINDOW_TYPE_DOCK");
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, panel, atom(c, "_NET_WM_WINDOW_TYPE"),
                            XCB_ATOM_ATOM, 32, 1, &dock);
        // left, right, top, bottom; then the start and end of each strip along its edge.
        const uint32_t h = static_cast<uint32_t>(height);
        const uint32_t strut[12] = {0, 0, bottom ? 0 : h, bottom ? h : 0, 0, 0, 0, 0,
                                    0, bottom ? 0 : width - 1u, 0, bottom ? width - 1u : 0};
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, panel, atom(c, "_NET_WM_STRUT_PARTIAL"),
                            XCB_ATOM_CARDINAL, 32, 12, strut);
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, panel, atom(c, "_NET_WM_STRUT"),
                            XCB_ATOM_CARDINAL, 32, 4, strut);
        const char name[] = "panel";
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, panel, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                            sizeof name - 1, name);
        xcb_map_window(c, panel);
    }
    xcb_flush(c);

    const xcb_atom_t workAreaAtom = atom(c, "_NET_WORKAREA");
    bool ready = false;
    // A minute: a window manager starts slowly on a busy machine.
    for (int i = 0; i < 1200 && !ready; ++i) {
        uint32_t area[4];
        ready = workArea(c, screen->root, workAreaAtom, area) &&
                (bottom ? area[1] == 0 && area[3] == uint32_t(screenHeight - height) : area[1] == uint32_t(height));
        if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!ready) {
        std::fprintf(stderr, "xpanel: the window manager gives no work area beside the panel\n");
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    while (xcb_generic_event_t* e = xcb_wait_for_event(c))
        std::free(e);
    xcb_disconnect(c);
    return 0;
}
