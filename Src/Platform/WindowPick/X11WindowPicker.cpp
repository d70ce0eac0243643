// The X11 window picker. It grabs the pointer (a crosshair) and the keyboard on an XCB connection
// of its own and waits, on the GUI thread's event loop, for a click: the top-level window under
// the pointer is the one clicked, and the window inside it that carries WM_STATE is the client
// window that the application drew (without a window manager, the top-level window itself).
// Escape cancels. XCB reports each request's error with its reply, so a window that is gone is
// an answer, never a process-wide error handler's business.
#include "WindowPicker.h"

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include <xcb/xcb.h>

namespace {

struct TFree {
    void operator()(void* p) const { std::free(p); }
};
template <class T> using TReply = std::unique_ptr<T, TFree>;

constexpr xcb_keysym_t kEscapeKeysym = 0xff1b;
constexpr std::uint16_t kCrosshairGlyph = 34; // in the X cursor font
// A button still held (the click that asked for the pick) makes the grab fail for a moment.
constexpr int kGrabTries = 20;
constexpr int kGrabRetryMs = 50;
// How deep below the top-level window the client window is looked for.
constexpr int kClientDepth = 4;

class TX11WindowPicker : public IWindowPicker {
public:
    ~TX11WindowPicker() override {
        endGrab();
        if (FConn)
            xcb_disconnect(FConn);
    }

    QString Unavailable() const override { return {}; }

    bool IsPicking() const override { return FPicking; }

    bool Pick(std::function<void(const TPickedWindow&)> picked,
              std::function<void(const QString&)> failed) override {
        if (FPicking)
            return false;
        FPicking = true;
        FPicked = std::move(picked);
        FFailed = std::move(failed);
        FPressed = false;
        FPressedChild = XCB_NONE;
        if (!connectDisplay()) {
            QTimer::singleShot(
                0, &FContext, [this] { fail(QStringLiteral("The X display cannot be reached.")); });
            return true;
        }
        const unsigned generation = ++FGeneration;
        QTimer::singleShot(0, &FContext, [this, generation] { tryGrab(generation, kGrabTries); });
        return true;
    }

    bool Describe(std::uint64_t id, TPickedWindow* window) override {
        if (!connectDisplay() || id == 0 || id > 0xffffffffu)
            return false;
        const auto w = xcb_window_t(id);
        TReply<xcb_get_geometry_reply_t> geometry(
            xcb_get_geometry_reply(FConn, xcb_get_geometry(FConn, w), nullptr));
        if (!geometry)
            return false;
        TReply<xcb_get_window_attributes_reply_t> attributes(
            xcb_get_window_attributes_reply(FConn, xcb_get_window_attributes(FConn, w), nullptr));
        if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE)
            return false;
        window->Id = id;
        window->Width = geometry->width;
        window->Height = geometry->height;
        window->Title = title(w);
        return true;
    }

private:
    bool connectDisplay() {
        if (FConn && !xcb_connection_has_error(FConn))
            return true;
        endGrab();
        if (FConn)
            xcb_disconnect(FConn);
        FConn = nullptr;
        int screenNumber = 0;
        xcb_connection_t* conn = xcb_connect(nullptr, &screenNumber);
        if (xcb_connection_has_error(conn)) {
            xcb_disconnect(conn);
            return false;
        }
        xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(conn));
        for (int i = 0; i < screenNumber && it.rem; ++i)
            xcb_screen_next(&it);
        if (!it.rem) {
            xcb_disconnect(conn);
            return false;
        }
        FConn = conn;
        FRoot = it.data->root;
        FWmState = atom("WM_STATE");
        FNetWmName = atom("_NET_WM_NAME");
        FUtf8 = atom("UTF8_STRING");
        return true;
    }

    xcb_atom_t atom(const char* name) {
        TReply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
            FConn, xcb_intern_atom(FConn, 0, std::uint16_t(std::strlen(name)), name), nullptr));
        return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    }

    void tryGrab(unsigned generation, int triesLeft) {
        if (generation != FGeneration || !FPicking)
            return;
        if (!FCursor) {
            const xcb_font_t font = xcb_generate_id(FConn);
            xcb_open_font(FConn, font, 6, "cursor");
            FCursor = xcb_generate_id(FConn);
            xcb_create_glyph_cursor(FConn, FCursor, font, font, kCrosshairGlyph,
                                    kCrosshairGlyph + 1, 0, 0, 0, 0xffff, 0xffff, 0xffff);
            xcb_close_font(FConn, font);
        }
        TReply<xcb_grab_pointer_reply_t> grab(xcb_grab_pointer_reply(
            FConn,
            xcb_grab_pointer(
                FConn, 0, FRoot, XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE,
                XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC, XCB_NONE, FCursor, XCB_CURRENT_TIME),
            nullptr));
        if (!grab || grab->status != XCB_GRAB_STATUS_SUCCESS) {
            if (triesLeft > 1 && !xcb_connection_has_error(FConn)) {
                QTimer::singleShot(kGrabRetryMs, &FContext, [this, generation, triesLeft] {
                    tryGrab(generation, triesLeft - 1);
                });
                return;
            }
            fail(QStringLiteral("The pointer is held by another program; no window was picked."));
            return;
        }
        FGrabbed = true;
        // Escape cancels; without the keyboard (another program holds it) only a click ends it.
        TReply<xcb_grab_keyboard_reply_t> keys(
            xcb_grab_keyboard_reply(FConn,
                                    xcb_grab_keyboard(FConn, 0, FRoot, XCB_CURRENT_TIME,
                                                      XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC),
                                    nullptr));
        FKeyboardGrabbed = keys && keys->status == XCB_GRAB_STATUS_SUCCESS;
        findEscapeKeys();
        FNotifier = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(FConn),
                                                      QSocketNotifier::Read);
        QObject::connect(FNotifier.get(), &QSocketNotifier::activated, &FContext,
                         [this] { readEvents(); });
        xcb_flush(FConn);
        readEvents(); // events that came in with the replies
    }

    void findEscapeKeys() {
        FEscapeKeys.clear();
        const xcb_setup_t* setup = xcb_get_setup(FConn);
        const int count = setup->max_keycode - setup->min_keycode + 1;
        TReply<xcb_get_keyboard_mapping_reply_t> map(xcb_get_keyboard_mapping_reply(
            FConn, xcb_get_keyboard_mapping(FConn, setup->min_keycode, std::uint8_t(count)),
            nullptr));
        if (!map || !map->keysyms_per_keycode)
            return;
        const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map.get());
        const int n = xcb_get_keyboard_mapping_keysyms_length(map.get());
        for (int i = 0; i < n; ++i)
            if (syms[i] == kEscapeKeysym)
                FEscapeKeys.push_back(
                    xcb_keycode_t(setup->min_keycode + i / map->keysyms_per_keycode));
    }

    void readEvents() {
        if (!FPicking)
            return;
        while (FPicking) {
            TReply<xcb_generic_event_t> event(xcb_poll_for_event(FConn));
            if (!event)
                break;
            switch (event->response_type & 0x7f) {
            case XCB_BUTTON_PRESS: {
                const auto* press = reinterpret_cast<xcb_button_press_event_t*>(event.get());
                if (!FPressed) {
                    FPressed = true;
                    FPressedChild = press->child;
                }
                break;
            }
            case XCB_BUTTON_RELEASE:
                // The release ends the pick, so that it does not reach the window below.
                if (FPressed)
                    picked(FPressedChild);
                break;
            case XCB_KEY_PRESS: {
                const auto* key = reinterpret_cast<xcb_key_press_event_t*>(event.get());
                for (xcb_keycode_t code : FEscapeKeys)
                    if (key->detail == code) {
                        fail(QStringLiteral("No window was picked."));
                        break;
                    }
                break;
            }
            default:
                break;
            }
        }
        if (FPicking && xcb_connection_has_error(FConn))
            fail(QStringLiteral("The connection to the X display was lost."));
    }

    void picked(xcb_window_t topLevel) {
        if (topLevel == XCB_NONE || topLevel == FRoot) {
            fail(QStringLiteral("The click was on the desktop, not on a window."));
            return;
        }
        xcb_window_t client = findClient(topLevel, 0);
        if (client == XCB_NONE)
            client = topLevel; // no window manager: the top-level window is the client
        TPickedWindow window;
        if (!Describe(client, &window)) {
            fail(QStringLiteral("The window that was clicked is gone."));
            return;
        }
        endGrab();
        FPicking = false;
        auto done = std::exchange(FPicked, nullptr);
        FFailed = nullptr;
        if (done)
            done(window);
    }

    // The window at or below `w` that carries WM_STATE, the upper-most first; none if none.
    xcb_window_t findClient(xcb_window_t w, int depth) {
        TReply<xcb_get_property_reply_t> state(xcb_get_property_reply(
            FConn, xcb_get_property(FConn, 0, w, FWmState, XCB_ATOM_ANY, 0, 0), nullptr));
        if (state && state->type != XCB_ATOM_NONE)
            return w;
        if (depth >= kClientDepth)
            return XCB_NONE;
        TReply<xcb_query_tree_reply_t> tree(
            xcb_query_tree_reply(FConn, xcb_query_tree(FConn, w), nullptr));
        if (!tree)
            return XCB_NONE;
        const xcb_window_t* children = xcb_query_tree_children(tree.get());
        for (int i = xcb_query_tree_children_length(tree.get()) - 1; i >= 0; --i)
            if (xcb_window_t found = findClient(children[i], depth + 1))
                return found;
        return XCB_NONE;
    }

    QString title(xcb_window_t w) {
        const auto text = [&](xcb_atom_t property, xcb_atom_t type) -> QByteArray {
            if (property == XCB_ATOM_NONE || type == XCB_ATOM_NONE)
                return {};
            TReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
                FConn, xcb_get_property(FConn, 0, w, property, type, 0, 256), nullptr));
            if (!reply || reply->type != type || reply->format != 8)
                return {};
            return QByteArray(static_cast<const char*>(xcb_get_property_value(reply.get())),
                              xcb_get_property_value_length(reply.get()));
        };
        const QByteArray utf8 = text(FNetWmName, FUtf8);
        if (!utf8.isEmpty())
            return QString::fromUtf8(utf8);
        return QString::fromLatin1(text(XCB_ATOM_WM_NAME, XCB_ATOM_STRING));
    }

    void fail(const QString& why) {
        endGrab();
        if (!FPicking)
            return;
        FPicking = false;
        ++FGeneration;
        auto failed = std::exchange(FFailed, nullptr);
        FPicked = nullptr;
        if (failed)
            failed(why);
    }

    void endGrab() {
        FNotifier.reset();
        if (!FConn)
            return;
        if (FGrabbed)
            xcb_ungrab_pointer(FConn, XCB_CURRENT_TIME);
        if (FKeyboardGrabbed)
            xcb_ungrab_keyboard(FConn, XCB_CURRENT_TIME);
        FGrabbed = FKeyboardGrabbed = false;
        xcb_flush(FConn);
    }

    QObject FContext; // timers and the notifier's slot end with the picker
    xcb_connection_t* FConn = nullptr;
    xcb_window_t FRoot = XCB_NONE;
    xcb_cursor_t FCursor = XCB_NONE;
    xcb_atom_t FWmState = XCB_ATOM_NONE;
    xcb_atom_t FNetWmName = XCB_ATOM_NONE;
    xcb_atom_t FUtf8 = XCB_ATOM_NONE;
    std::vector<xcb_keycode_t> FEscapeKeys;
    std::unique_ptr<QSocketNotifier> FNotifier;
    bool FPicking = false;
    bool FGrabbed = false;
    bool FKeyboardGrabbed = false;
    bool FPressed = false;
    xcb_window_t FPressedChild = XCB_NONE;
    unsigned FGeneration = 0;
    std::function<void(const TPickedWindow&)> FPicked;
    std::function<void(const QString&)> FFailed;
};

} // namespace

std::unique_ptr<IWindowPicker> CreateX11WindowPicker() {
    return std::make_unique<TX11WindowPicker>();
}
