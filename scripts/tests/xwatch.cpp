// xwatch [TOLERANCE]: watches, from the X server, every window a window manager frames (the
// root window's children, menus and drop-downs left out) and prints, one a line, the milliseconds since the start and what
// happened to it:
//   map FRAME X Y WIDTH HEIGHT NAME      the frame came on the screen (NAME: its client's)
//   move FRAME X Y WIDTH HEIGHT NAME     a frame on the screen moved or changed its size
//   unmap FRAME NAME                     it went off the screen
// X Y WIDTH HEIGHT are in the screen's pixels. A move of a frame that is on the screen by more
// than TOLERANCE pixels (4 when not given) in place or size is marked " JUMP" at the end of
// its line. Prints "ready" once it listens, then watches until it is killed.
#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>

namespace {

template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

xcb_connection_t* c = nullptr;

xcb_atom_t atom(const char* name) {
    Reply<xcb_intern_atom_reply_t> r(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr),
        &std::free);
    return r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
}

std::string text(xcb_window_t w, xcb_atom_t property) {
    Reply<xcb_get_property_reply_t> r(
        xcb_get_property_reply(c, xcb_get_property(c, 0, w, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 256), nullptr),
        &std::free);
    if (!r || r->format != 8) return {};
    return {static_cast<const char*>(xcb_get_property_value(r.get())),
            static_cast<size_t>(xcb_get_property_value_length(r.get()))};
}

// The client a window is or holds (as a window manager's frame does): the window the window
// manager manages carries WM_STATE. None when it holds none.
xcb_window_t clientIn(xcb_window_t w, int depth = 0) {
    static const xcb_atom_t wmState = atom("WM_STATE");
    Reply<xcb_get_property_reply_t> r(
        xcb_get_property_reply(c, xcb_get_property(c, 0, w, wmState, XCB_GET_PROPERTY_TYPE_ANY, 0, 1), nullptr),
        &std::free);
    if (r && r->type != XCB_ATOM_NONE) return w;
    if (depth > 2) return XCB_WINDOW_NONE;
    Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr), &std::free);
    if (!tree) return XCB_WINDOW_NONE;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i)
        if (const xcb_window_t client = clientIn(children[i], depth + 1)) return client;
    return XCB_WINDOW_NONE;
}

// The name of the client a frame holds: the first window at or below it with a name.
std::string nameOf(xcb_window_t w, int depth = 0) {
    static const xcb_atom_t netName = atom("_NET_WM_NAME");
    // The client's own name, not a frame's (IceWM names its frames).
    if (depth == 0)
        if (const xcb_window_t client = clientIn(w); client != XCB_WINDOW_NONE && client != w) return nameOf(client, 3);
    std::string name = text(w, netName);
    if (name.empty()) name = text(w, XCB_ATOM_WM_NAME);
    if (!name.empty() || depth > 2) return name;
    Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr), &std::free);
    if (!tree) return {};
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
        name = nameOf(children[i], depth + 1);
        if (!name.empty()) return name;
    }
    return {};
}

struct Frame {
    int x = 0, y = 0, width = 0, height = 0;
    bool mapped = false;
    std::string name;
};

} // namespace

int main(int argc, char** argv) {
    const int tolerance = argc > 1 ? std::atoi(argv[1]) : 4;
    c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        std::fprintf(stderr, "xwatch: no X display\n");
        return 1;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const uint32_t mask[] = {XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY};
    xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, mask);
    std::map<xcb_window_t, Frame> frames;
    // The frames there already.
    {
        Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr), &std::free);
        const xcb_window_t* children = tree ? xcb_query_tree_children(tree.get()) : nullptr;
        for (int i = 0; tree && i < xcb_query_tree_children_length(tree.get()); ++i) {
            Reply<xcb_get_geometry_reply_t> g(xcb_get_geometry_reply(c, xcb_get_geometry(c, children[i]), nullptr),
                                              &std::free);
            Reply<xcb_get_window_attributes_reply_t> a(
                xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, children[i]), nullptr), &std::free);
            if (!g || !a) continue;
            frames[children[i]] = {g->x, g->y, g->width, g->height, a->map_state == XCB_MAP_STATE_VIEWABLE, {}};
        }
    }
    std::printf("ready\n");
    std::fflush(stdout);
    const auto start = std::chrono::steady_clock::now();
    auto now = [&] {
        return static_cast<long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
    };
    while (xcb_generic_event_t* e = xcb_wait_for_event(c)) {
        switch (e->response_type & ~0x80) {
        case XCB_CREATE_NOTIFY: {
            const auto* n = reinterpret_cast<xcb_create_notify_event_t*>(e);
            if (n->parent == root) frames[n->window] = {n->x, n->y, n->width, n->height, false, {}};
            break;
        }
        case XCB_CONFIGURE_NOTIFY: {
            const auto* n = reinterpret_cast<xcb_configure_notify_event_t*>(e);
            if (n->event != root) break;
            Frame& f = frames[n->window];
            const bool jump = f.mapped && (std::abs(n->x - f.x) > tolerance || std::abs(n->y - f.y) > tolerance ||
                                           std::abs(n->width - f.width) > tolerance ||
                                           std::abs(n->height - f.height) > tolerance);
            f.x = n->x, f.y = n->y, f.width = n->width, f.height = n->height;
            if (f.mapped)
                std::printf("%ld move 0x%x %d %d %d %d %s%s\n", now(), n->window, f.x, f.y, f.width, f.height,
                            f.name.c_str(), jump ? " JUMP" : "");
            break;
        }
        case XCB_MAP_NOTIFY: {
            const auto* n = reinterpret_cast<xcb_map_notify_event_t*>(e);
            // A menu or a list's drop-down places itself, unframed. (Some window managers, IceWM
            // among them, make their frames so too: a frame holds a client.)
            if (n->event != root || (n->override_redirect && clientIn(n->window) == XCB_WINDOW_NONE)) break;
            Frame& f = frames[n->window];
            f.mapped = true;
            f.name = nameOf(n->window);
            std::printf("%ld map 0x%x %d %d %d %d %s\n", now(), n->window, f.x, f.y, f.width, f.height,
                        f.name.c_str());
            break;
        }
        case XCB_UNMAP_NOTIFY: {
            const auto* n = reinterpret_cast<xcb_unmap_notify_event_t*>(e);
            if (n->event != root) break;
            Frame& f = frames[n->window];
            if (f.mapped) std::printf("%ld unmap 0x%x %s\n", now(), n->window, f.name.c_str());
            f.mapped = false;
            break;
        }
        case XCB_DESTROY_NOTIFY: {
            const auto* n = reinterpret_cast<xcb_destroy_notify_event_t*>(e);
            if (n->event == root) frames.erase(n->window);
            break;
        }
        default:
            break;
        }
        std::fflush(stdout);
        std::free(e);
    }
    return 0;
}
