#pragma once

// The X11 side of running in a window somebody else owns: the window a
// screen-saver host hands the program, its size, and what happens to it.
#include <QAbstractNativeEventFilter>
#include <QObject>
#include <QSize>

#include <cstdlib>
#include <memory>
#include <optional>

struct xcb_connection_t;

namespace platform {

// The program's X connection; null when it does not run on X11.
xcb_connection_t* x11Connection();

// An xcb reply, freed as xcb asks.
struct FreeXcbReply {
    void operator()(void* p) const { std::free(p); }
};
template <typename T> using XcbReply = std::unique_ptr<T, FreeXcbReply>;

// The size of X window `id` as the X server has it; none when there is no
// such window or no X connection.
std::optional<QSize> x11WindowSize(unsigned long id);

// Watches another client's window for size changes and its destruction.
class X11WindowWatch : public QObject, public QAbstractNativeEventFilter {
    Q_OBJECT

public:
    X11WindowWatch(unsigned long id, QObject* parent = nullptr);
    ~X11WindowWatch() override;
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr* result) override;

signals:
    void resized(QSize size);
    void destroyed();

private:
    unsigned long m_id;
};

} // namespace platform
