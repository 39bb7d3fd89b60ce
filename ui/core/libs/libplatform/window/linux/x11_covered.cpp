#include <libplatform/window/linux/x11_covered.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace zorvane::libplatform::window {
namespace {

struct free_t {
    void operator()(void* p) const { std::free(p); }
};
template <class T>
using reply_t = std::unique_ptr<T, free_t>;

struct rect_t {
    int left, top, right, bottom;  // right and bottom exclusive
    bool empty() const { return left >= right || top >= bottom; }
};

rect_t intersect(const rect_t& a, const rect_t& b)
{
    return {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
}

// What of `region` (rectangles that do not overlap) stays outside `cover`.
std::vector<rect_t> subtract(const std::vector<rect_t>& region, const rect_t& cover)
{
    std::vector<rect_t> left;
    for (const rect_t& r : region) {
        const rect_t hit = intersect(r, cover);
        if (hit.empty()) {
            left.push_back(r);
            continue;
        }
        // Bands above and below the hit, then the pieces beside it within its rows.
        const rect_t parts[] = {{r.left, r.top, r.right, hit.top},
                                {r.left, hit.bottom, r.right, r.bottom},
                                {r.left, hit.top, hit.left, hit.bottom},
                                {hit.right, hit.top, r.right, hit.bottom}};
        for (const rect_t& p : parts)
            if (!p.empty())
                left.push_back(p);
    }
    return left;
}

// The window's inside (ancestors clip their children to it), in root coordinates.
bool inside_on_root(xcb_connection_t* c, xcb_window_t w, xcb_window_t root, rect_t& out)
{
    const auto geometry_cookie = xcb_get_geometry(c, w);
    const auto origin_cookie = xcb_translate_coordinates(c, w, root, 0, 0);
    reply_t<xcb_get_geometry_reply_t> g(xcb_get_geometry_reply(c, geometry_cookie, nullptr));
    reply_t<xcb_translate_coordinates_reply_t> o(xcb_translate_coordinates_reply(c, origin_cookie, nullptr));
    if (!g || !o)
        return false;
    out = {o->dst_x, o->dst_y, o->dst_x + g->width, o->dst_y + g->height};
    return true;
}

// Shown through a compositor: one holds the screen's selection, or the server is XWayland,
// whose windows the Wayland compositor stacks among its own as it likes.
bool composited(xcb_connection_t* c, int screen)
{
    const char xwayland[] = "XWAYLAND";
    reply_t<xcb_query_extension_reply_t> extension(
        xcb_query_extension_reply(c, xcb_query_extension(c, sizeof xwayland - 1, xwayland), nullptr));
    if (!extension || extension->present)
        return true;
    const std::string name = "_NET_WM_CM_S" + std::to_string(screen);
    reply_t<xcb_intern_atom_reply_t> atom(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, std::uint16_t(name.size()), name.c_str()), nullptr));
    if (!atom)
        return true;  // unknown: as if composited, never covered
    if (atom->atom == XCB_ATOM_NONE)
        return false;  // nobody ever named the selection
    reply_t<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom->atom), nullptr));
    return !owner || owner->owner != XCB_WINDOW_NONE;
}

}  // namespace

bool covered_by_windows_above(xcb_connection_t* c, int screen, xcb_window_t window)
{
    if (composited(c, screen))
        return false;
    reply_t<xcb_get_window_attributes_reply_t> own(
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr));
    if (!own || own->map_state != XCB_MAP_STATE_VIEWABLE)
        return false;

    // Up to the root: what shows of the window is clipped by each ancestor, the root (the
    // screen) the last of them; the ancestor on the root is the one stacked among the others.
    reply_t<xcb_get_geometry_reply_t> own_geometry(xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr));
    reply_t<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr));
    if (!own_geometry || !tree)
        return false;
    const xcb_window_t root = tree->root;
    rect_t shows{};
    if (!inside_on_root(c, window, root, shows))
        return false;
    const int border = own_geometry->border_width;
    shows = {shows.left - border, shows.top - border, shows.right + border, shows.bottom + border};
    xcb_window_t top = window;
    for (int depth = 0; tree->parent != root; ++depth) {
        rect_t parent{};
        if (depth > 64 || tree->parent == XCB_WINDOW_NONE || !inside_on_root(c, tree->parent, root, parent))
            return false;
        shows = intersect(shows, parent);
        top = tree->parent;
        tree.reset(xcb_query_tree_reply(c, xcb_query_tree(c, top), nullptr));
        if (!tree)
            return false;
    }
    rect_t screen_rect{};
    if (!inside_on_root(c, root, root, screen_rect))
        return false;
    shows = intersect(shows, screen_rect);
    if (shows.empty())
        return false;

    // The root's children from the bottom up: those above the top-level may cover it.
    reply_t<xcb_query_tree_reply_t> stack(xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr));
    if (!stack)
        return false;
    const xcb_window_t* children = xcb_query_tree_children(stack.get());
    const int count = xcb_query_tree_children_length(stack.get());
    const int at = int(std::find(children, children + count, top) - children);
    if (at == count)
        return false;
    struct above_t {
        xcb_get_window_attributes_cookie_t attributes;
        xcb_get_geometry_cookie_t geometry;
    };
    std::vector<above_t> above;
    above.reserve(std::size_t(count - at - 1));
    for (int i = at + 1; i < count; ++i)
        above.push_back({xcb_get_window_attributes(c, children[i]), xcb_get_geometry(c, children[i])});
    std::vector<rect_t> left{shows};
    for (const above_t& a : above) {
        // Every reply is taken, also after the answer is known, so none is left waiting.
        reply_t<xcb_get_window_attributes_reply_t> attributes(
            xcb_get_window_attributes_reply(c, a.attributes, nullptr));
        reply_t<xcb_get_geometry_reply_t> g(xcb_get_geometry_reply(c, a.geometry, nullptr));
        // A window gone since the listing, unmapped, or input-only hides nothing.
        if (!attributes || !g || attributes->map_state != XCB_MAP_STATE_VIEWABLE ||
            attributes->_class != XCB_WINDOW_CLASS_INPUT_OUTPUT || left.empty())
            continue;
        const int outer_width = g->width + 2 * g->border_width;
        const int outer_height = g->height + 2 * g->border_width;
        left = subtract(left, {g->x, g->y, g->x + outer_width, g->y + outer_height});
    }
    return left.empty();
}

}  // namespace zorvane::libplatform::window
