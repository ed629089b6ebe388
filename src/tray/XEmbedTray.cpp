#include "XEmbedTray.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QSystemTrayIcon>
#include <QTimer>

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

xcb_atom_t selectionAtom(xcb_connection_t* c) {
    return atom(c, "_NET_SYSTEM_TRAY_S" + QByteArray::number(screenNumber()));
}

xcb_window_t trayOwner(xcb_connection_t* c) {
    const xcb_atom_t selection = selectionAtom(c);
    if (selection == XCB_ATOM_NONE)
        return XCB_WINDOW_NONE;
    const std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&std::free)> reply(
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr),
        &std::free);
    return reply ? reply->owner : xcb_window_t(XCB_WINDOW_NONE);
}

} // namespace

XEmbedTray::XEmbedTray(QObject* parent)
    : QObject(parent) {
    xcb_connection_t* c = connection();
    if (!c)
        return;
    selection_ = selectionAtom(c);
    manager_ = atom(c, "MANAGER");
    colours_ = atom(c, "_NET_SYSTEM_TRAY_COLORS");
    // A new tray announces itself with a MANAGER message to the root window, whose structure
    // events Qt already selects.
    QCoreApplication::instance()->installNativeEventFilter(this);
    watchOwner();
}

XEmbedTray::~XEmbedTray() {
    if (QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(this);
}

void XEmbedTray::watchOwner() {
    // Qt sends a tray window's dock request to the tray it last looked up, and looks one up
    // only when asked whether there is a tray: asking keeps that the current tray. Qt then
    // selects its own events on the tray's window, so ours are selected after.
    QSystemTrayIcon::isSystemTrayAvailable();
    xcb_connection_t* c = connection();
    owner_ = c ? trayOwner(c) : xcb_window_t(XCB_WINDOW_NONE);
    if (owner_ == XCB_WINDOW_NONE)
        return;
    // Its colours change as properties of its window; its end is the window's destruction.
    const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(c, owner_, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(c);
}

bool XEmbedTray::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (eventType != "xcb_generic_event_t" || selection_ == XCB_ATOM_NONE)
        return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    bool relevant = false;
    switch (event->response_type & 0x7f) {
    case XCB_CLIENT_MESSAGE: {
        const auto* m = reinterpret_cast<const xcb_client_message_event_t*>(event);
        relevant = m->type == manager_ && m->data.data32[1] == selection_;
        break;
    }
    case XCB_DESTROY_NOTIFY:
        relevant = owner_ != XCB_WINDOW_NONE &&
                   reinterpret_cast<const xcb_destroy_notify_event_t*>(event)->window == owner_;
        break;
    case XCB_PROPERTY_NOTIFY: {
        const auto* p = reinterpret_cast<const xcb_property_notify_event_t*>(event);
        relevant = owner_ != XCB_WINDOW_NONE && p->window == owner_ && p->atom == colours_;
        break;
    }
    default:
        break;
    }
    // Later in this turn, so that Qt's own tray tracking has seen the event before a new
    // tray is asked to dock a window; several events of one turn make one change.
    if (relevant && !pending_) {
        pending_ = true;
        QTimer::singleShot(0, this, [this] {
            pending_ = false;
            const quint32 before = owner_;
            watchOwner();
            if (owner_ != before)
                emit trayChanged();
            else
                emit coloursChanged();
        });
    }
    return false;
}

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

XEmbedTray::XEmbedTray(QObject* parent)
    : QObject(parent) {}

XEmbedTray::~XEmbedTray() = default;

void XEmbedTray::watchOwner() {}

bool XEmbedTray::nativeEventFilter(const QByteArray&, void*, qintptr*) {
    return false;
}

bool XEmbedTray::present() {
    return false;
}

std::optional<QColor> XEmbedTray::foreground() {
    return std::nullopt;
}

#endif

} // namespace nerio
