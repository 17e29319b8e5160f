/*
 * Asks the X server for a window's size and reports changes to a window another client may own,
 * over the connection Qt already holds. The size query waits for its reply. The watch selects
 * structure events on the window, then picks them out of Qt's event stream with an
 * application-wide filter and turns them into signals. Without X11 the query returns nothing.
 */
#include "app/X11Window.h"

#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace platform {

xcb_connection_t* x11Connection() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

std::optional<QSize> x11WindowSize(unsigned long id) {
    xcb_connection_t* c = x11Connection();
    if (!c)
        return std::nullopt;
    xcb_generic_error_t* error = nullptr;
    const XcbReply<xcb_get_geometry_reply_t> reply(
        xcb_get_geometry_reply(c, xcb_get_geometry(c, xcb_drawable_t(id)), &error));
    // Set only when the request fails, as for an unknown id; freeing null does nothing.
    std::free(error);
    if (!reply)
        return std::nullopt;
    return QSize(reply->width, reply->height);
}

X11WindowWatch::X11WindowWatch(unsigned long id, QObject* parent)
    : QObject(parent)
    , m_id(id) {
    // Each client chooses the events it hears of on any window; ours are the
    // structure changes of the host's window.
    if (xcb_connection_t* c = x11Connection()) {
        const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        // Replaces the event mask this client had on the window and leaves other clients' masks
        // alone.
        xcb_change_window_attributes(c, xcb_window_t(id), XCB_CW_EVENT_MASK, &mask);
        // xcb buffers requests, so without a flush the selection could sit unsent.
        xcb_flush(c);
    }
    QCoreApplication::instance()->installNativeEventFilter(this);
}

X11WindowWatch::~X11WindowWatch() {
    if (QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(this);
}

bool X11WindowWatch::nativeEventFilter(const QByteArray& type, void* message, qintptr*) {
    if (type != "xcb_generic_event_t")
        return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // The top bit marks events sent with SendEvent, as window managers do for configure notices;
    // dropping it matches both kinds.
    switch (event->response_type & 0x7F) {
    case XCB_CONFIGURE_NOTIFY: {
        const auto* e = reinterpret_cast<const xcb_configure_notify_event_t*>(event);
        if (e->window == m_id)
            emit resized(QSize(e->width, e->height));
        break;
    }
    case XCB_DESTROY_NOTIFY: {
        const auto* e = reinterpret_cast<const xcb_destroy_notify_event_t*>(event);
        if (e->window == m_id)
            emit destroyed();
        break;
    }
    default:
        break;
    }
    // False leaves the event to Qt and to other filters.
    return false;
}

} // namespace platform
