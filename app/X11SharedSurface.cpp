#include "app/X11SharedSurface.h"

#include "app/X11Window.h"
#include "platform/DrawingSurface.h"

#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace platform {

namespace {
// True when the server's 24-bit pixels are RGB32's: 32 bits, blue in the
// lowest byte, and the default visual true colour with red, green and blue
// masks in that order.
bool takesRgb32(xcb_connection_t* c) {
    const xcb_setup_t* setup = xcb_get_setup(c);
    if (setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST)
        return false;
    bool pixels = false;
    for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem; xcb_format_next(&f))
        if (f.data->depth == 24)
            pixels = f.data->bits_per_pixel == 32 && f.data->scanline_pad == 32;
    if (!pixels)
        return false;
    for (auto s = xcb_setup_roots_iterator(setup); s.rem; xcb_screen_next(&s)) {
        if (s.data->root_depth != 24)
            return false;
        bool found = false;
        for (auto d = xcb_screen_allowed_depths_iterator(s.data); d.rem; xcb_depth_next(&d)) {
            for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v)) {
                if (v.data->visual_id != s.data->root_visual)
                    continue;
                found = v.data->_class == XCB_VISUAL_CLASS_TRUE_COLOR &&
                        v.data->red_mask == 0xFF0000 && v.data->green_mask == 0xFF00 &&
                        v.data->blue_mask == 0xFF;
            }
        }
        if (!found)
            return false;
    }
    return true;
}
} // namespace

struct X11SharedSurface::State {
    xcb_connection_t* connection = nullptr;
    // Cleared when the presenter goes: an image outliving it only unmaps.
    bool alive = true;
    struct Segment {
        xcb_shm_seg_t id = 0;
        uchar* memory = nullptr;
        size_t length = 0;
    };
    std::vector<Segment> segments;
    xcb_window_t gcWindow = 0;
    xcb_gcontext_t gc = 0;

    const Segment* segmentOf(const uchar* bits) const {
        for (const Segment& s : segments)
            if (bits >= s.memory && bits < s.memory + s.length)
                return &s;
        return nullptr;
    }
};

namespace {
struct ImageMemory {
    std::shared_ptr<X11SharedSurface::State> state;
    X11SharedSurface::State::Segment segment;
};

void releaseImageMemory(void* info) {
    auto* memory = static_cast<ImageMemory*>(info);
    X11SharedSurface::State& state = *memory->state;
    if (state.alive) {
        xcb_shm_detach(state.connection, memory->segment.id);
        xcb_flush(state.connection);
        std::erase_if(state.segments, [&](const X11SharedSurface::State::Segment& s) {
            return s.id == memory->segment.id;
        });
    }
    ::munmap(memory->segment.memory, memory->segment.length);
    delete memory;
}
} // namespace

std::unique_ptr<X11SharedSurface> X11SharedSurface::create() {
    xcb_connection_t* c = x11Connection();
    if (!c || !takesRgb32(c))
        return nullptr;
    // Memory goes to the server as a file descriptor, which only a local
    // socket carries: over TCP (a remote display, ssh forwarding) the attempt
    // would break the connection.
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getsockname(xcb_get_file_descriptor(c), reinterpret_cast<sockaddr*>(&address), &length) !=
            0 ||
        address.ss_family != AF_UNIX)
        return nullptr;
    const xcb_query_extension_reply_t* shm = xcb_get_extension_data(c, &xcb_shm_id);
    if (!shm || !shm->present)
        return nullptr;
    // Memory is handed over as a file descriptor (version 1.2): nothing is
    // left behind in the system's shared memory should the program die.
    const XcbReply<xcb_shm_query_version_reply_t> version(
        xcb_shm_query_version_reply(c, xcb_shm_query_version(c), nullptr));
    if (!version || (version->major_version == 1 && version->minor_version < 2))
        return nullptr;
    auto state = std::make_shared<State>();
    state->connection = c;
    return std::unique_ptr<X11SharedSurface>(new X11SharedSurface(std::move(state)));
}

X11SharedSurface::X11SharedSurface(std::shared_ptr<State> state)
    : m_state(std::move(state)) {}

X11SharedSurface::~X11SharedSurface() {
    if (m_state->gc)
        xcb_free_gc(m_state->connection, m_state->gc);
    for (const State::Segment& s : m_state->segments)
        xcb_shm_detach(m_state->connection, s.id);
    xcb_flush(m_state->connection);
    m_state->segments.clear();
    m_state->alive = false;
}

QImage X11SharedSurface::makeImage(QSize size) {
    if (size.isEmpty())
        return {};
    const qsizetype stride = qsizetype(size.width()) * 4;
    const size_t length = size_t(stride) * size_t(size.height());
    xcb_connection_t* c = m_state->connection;
    const int fd = ::memfd_create("vemra-surface", MFD_CLOEXEC);
    void* memory = MAP_FAILED;
    if (fd >= 0 && ::ftruncate(fd, off_t(length)) == 0)
        memory = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (memory == MAP_FAILED) {
        if (fd >= 0)
            ::close(fd);
        return vemra::DrawingSurface::blackImage(size);
    }
    const xcb_shm_seg_t id = xcb_generate_id(c);
    // xcb closes the descriptor once it is sent.
    xcb_generic_error_t* error =
        xcb_request_check(c, xcb_shm_attach_fd_checked(c, id, fd, /*read_only=*/1));
    if (error) {
        std::free(error);
        ::munmap(memory, length);
        return vemra::DrawingSurface::blackImage(size);
    }
    State::Segment segment{id, static_cast<uchar*>(memory), length};
    m_state->segments.push_back(segment);
    QImage image(segment.memory, size.width(), size.height(), stride, QImage::Format_RGB32,
                 releaseImageMemory, new ImageMemory{m_state, segment});
#ifdef MADV_POPULATE_WRITE
    // Every page is written at once below: asked for together they cost a
    // third less than one fault each (26 against 15 ms for 1920x1080 here).
    // Kernels before 5.14 refuse, and the pages come one by one as before.
    ::madvise(memory, length, MADV_POPULATE_WRITE);
#endif
    // Fresh memory is zero: black, but not RGB32's opaque black.
    image.fill(Qt::black);
    return image;
}

void X11SharedSurface::put(unsigned long window, const QImage& image, const QRect& area) {
    const QRect r = area & image.rect();
    if (r.isEmpty() || image.format() != QImage::Format_RGB32)
        return;
    xcb_connection_t* c = m_state->connection;
    if (m_state->gcWindow != window) {
        if (m_state->gc)
            xcb_free_gc(c, m_state->gc);
        m_state->gc = xcb_generate_id(c);
        m_state->gcWindow = xcb_window_t(window);
        const uint32_t noExposures = 0;
        xcb_create_gc(c, m_state->gc, m_state->gcWindow, XCB_GC_GRAPHICS_EXPOSURES, &noExposures);
    }
    const State::Segment* segment = m_state->segmentOf(image.constBits());
    if (segment && image.bytesPerLine() == qsizetype(image.width()) * 4) {
        const size_t offset = size_t(image.constBits() - segment->memory);
        xcb_shm_put_image(c, m_state->gcWindow, m_state->gc, uint16_t(image.width()),
                          uint16_t(image.height()), int16_t(r.x()), int16_t(r.y()),
                          uint16_t(r.width()), uint16_t(r.height()), int16_t(r.x()), int16_t(r.y()),
                          24, XCB_IMAGE_FORMAT_Z_PIXMAP, 0, segment->id, uint32_t(offset));
    } else {
        // An image not in shared memory goes by the connection, in requests
        // of as many whole rows as one may carry.
        const size_t rowBytes = size_t(r.width()) * 4;
        const size_t limit = size_t(xcb_get_maximum_request_length(c)) * 4 - 64;
        const int rowsPerRequest = int(std::max<size_t>(1, limit / rowBytes));
        std::vector<uchar> rows;
        for (int y = r.top(); y <= r.bottom(); y += rowsPerRequest) {
            const int count = std::min(rowsPerRequest, r.bottom() + 1 - y);
            rows.resize(rowBytes * size_t(count));
            for (int i = 0; i < count; ++i)
                std::memcpy(rows.data() + rowBytes * size_t(i),
                            image.constScanLine(y + i) + size_t(r.x()) * 4, rowBytes);
            xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, m_state->gcWindow, m_state->gc,
                          uint16_t(r.width()), uint16_t(count), int16_t(r.x()), int16_t(y), 0, 24,
                          uint32_t(rows.size()), rows.data());
        }
    }
    // A reply comes after every request before it is done, the put included.
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

} // namespace platform
