#pragma once

#include <QImage>
#include <QRect>

#include <memory>

namespace platform {

// The show's surface in memory the X server shares (MIT-SHM), put on the
// window from there, so the surface is the only frame buffer. Drawn through
// the widget's backing store instead, the screen would be held twice and
// every change copied from one to the other.
class X11SharedSurface {
public:
    // Null unless the program runs on X11 and the server can share memory
    // and takes RGB32 pixels as they are: 24-bit true colour in 32-bit
    // pixels, least significant byte first.
    static std::unique_ptr<X11SharedSurface> create();
    ~X11SharedSurface();
    X11SharedSurface(const X11SharedSurface&) = delete;
    X11SharedSurface& operator=(const X11SharedSurface&) = delete;

    // A black RGB32 image of `size` in shared memory; an ordinary one when
    // none can be had, which put() still shows. Null when memory runs out.
    QImage makeImage(QSize size);
    // Puts `area` of `image` (window coordinates) on the window, and returns
    // once the server has read it: the next change cannot show half drawn.
    void put(unsigned long window, const QImage& image, const QRect& area);

    struct State;

private:
    explicit X11SharedSurface(std::shared_ptr<State> state);
    std::shared_ptr<State> m_state;
};

} // namespace platform
