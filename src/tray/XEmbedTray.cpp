#include "XEmbedTray.h"

#include <QGuiApplication>

#ifdef NERIO_HAVE_XCB
#include <QByteArray>
#include <cstdlib>
#include <memory>
#include <xcb/xcb.h>
#endif

namespace nerio {

#ifdef NERIO_HAVE_XCB
namespace {

xcb_connection_t* connection() {
    const auto* x11 =
        qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

// The screen number from DISPLAY (":0.1" is screen 1).
int screenNumber() {
    const QByteArray display = qgetenv("DISPLAY");
    const auto dot = display.lastIndexOf('.');
    const auto colon = display.lastIndexOf(':');
    return dot > colon ? display.mid(dot + 1).toInt() : 0;
}

xcb_atom_t atom(xcb_connection_t* c, const QByteArray& name) {
    const auto cookie = xcb_intern_atom(c, 0, static_cast<uint16_t>(name.size()), name.constData());
    const std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(c, cookie, nullptr), &std::free);
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

xcb_window_t trayOwner(xcb_connection_t* c) {
    const xcb_atom_t selection = atom(c, "_NET_SYSTEM_TRAY_S" + QByteArray::number(screenNumber()));
    if (selection == XCB_ATOM_NONE)
        return XCB_WINDOW_NONE;
    const std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&std::free)> reply(
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr),
        &std::free);
    return reply ? reply->owner : xcb_window_t(XCB_WINDOW_NONE);
}

} // namespace

bool XEmbedTray::present() {
    xcb_connection_t* c = connection();
    return c && trayOwner(c) != XCB_WINDOW_NONE;
}

std::optional<QColor> XEmbedTray::foreground() {
    xcb_connection_t* c = connection();
    if (!c)
        return std::nullopt;
    const xcb_window_t owner = trayOwner(c);
    const xcb_atom_t colours = atom(c, "_NET_SYSTEM_TRAY_COLORS");
    if (owner == XCB_WINDOW_NONE || colours == XCB_ATOM_NONE)
        return std::nullopt;
    // Four colours (foreground, error, warning, success), each as 16-bit red, green, blue.
    const auto cookie = xcb_get_property(c, 0, owner, colours, XCB_ATOM_CARDINAL, 0, 12);
    const std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
        xcb_get_property_reply(c, cookie, nullptr), &std::free);
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 12)
        return std::nullopt;
    const auto* value = static_cast<const uint32_t*>(xcb_get_property_value(reply.get()));
    return QColor::fromRgba64(static_cast<quint16>(value[0]), static_cast<quint16>(value[1]),
                              static_cast<quint16>(value[2]));
}

#else

bool XEmbedTray::present() {
    return false;
}

std::optional<QColor> XEmbedTray::foreground() {
    return std::nullopt;
}

#endif

} // namespace nerio
