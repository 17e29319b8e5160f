// A window of another client, as a screen-saver host makes one, for the tests
// of the host modes. Prints the window's id, then answers commands on
// standard input, one line each:
//   resize W H   pixel X Y   child   destroy
// With "--root-pixel X Y" it prints the colour the screen shows there and ends.
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The colour at (x, y) of a window, with what its children show there.
std::string pixelOf(xcb_connection_t* c, xcb_window_t window, int x, int y) {
    xcb_get_image_reply_t* image = xcb_get_image_reply(
        c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, window, int16_t(x), int16_t(y), 1, 1, ~0u),
        nullptr);
    std::string answer = "none";
    if (image && xcb_get_image_data_length(image) >= 4) {
        uint32_t pixel = 0;
        std::memcpy(&pixel, xcb_get_image_data(image), 4);
        char hex[16];
        std::snprintf(hex, sizeof hex, "%06x", pixel & 0xFFFFFF);
        answer = hex;
    }
    std::free(image);
    return answer;
}

} // namespace

int main(int argc, char** argv) {
    int width = 320, height = 240, x = 0, y = 0;
    const bool rootPixel = argc == 4 && std::strcmp(argv[1], "--root-pixel") == 0 &&
                           std::sscanf(argv[2], "%d", &x) == 1 &&
                           std::sscanf(argv[3], "%d", &y) == 1;
    if (!rootPixel && argc > 1 && std::sscanf(argv[1], "%dx%d", &width, &height) != 2) {
        std::fprintf(stderr, "usage: host_window [WxH] | --root-pixel X Y\n");
        return 2;
    }
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        std::fprintf(stderr, "host_window: no X server\n");
        return 1;
    }
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    if (rootPixel) {
        std::printf("%s\n", pixelOf(c, screen->root, x, y).c_str());
        xcb_disconnect(c);
        return 0;
    }
    const xcb_window_t window = xcb_generate_id(c);
    // A grey background, so an unpainted window is told from the show's black.
    const uint32_t values[] = {0x808080};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 10, 10, uint16_t(width),
                      uint16_t(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL, values);
    xcb_map_window(c, window);
    xcb_flush(c);
    std::printf("0x%x\n", window);
    std::fflush(stdout);

    char line[256];
    while (std::fgets(line, sizeof line, stdin)) {
        int a = 0, b = 0;
        std::string answer = "ok";
        if (std::sscanf(line, "resize %d %d", &a, &b) == 2) {
            const uint32_t size[] = {uint32_t(a), uint32_t(b)};
            xcb_configure_window(c, window, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT,
                                 size);
        } else if (std::sscanf(line, "pixel %d %d", &a, &b) == 2) {
            answer = pixelOf(c, window, a, b);
        } else if (std::strncmp(line, "child", 5) == 0) {
            answer = "none";
            xcb_query_tree_reply_t* tree =
                xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr);
            if (tree && xcb_query_tree_children_length(tree) > 0) {
                const xcb_window_t child = xcb_query_tree_children(tree)[0];
                xcb_get_geometry_reply_t* g =
                    xcb_get_geometry_reply(c, xcb_get_geometry(c, child), nullptr);
                if (g)
                    answer = std::to_string(g->width) + "x" + std::to_string(g->height);
                std::free(g);
            }
            std::free(tree);
        } else if (std::strncmp(line, "destroy", 7) == 0) {
            xcb_destroy_window(c, window);
        } else {
            answer = "?";
        }
        xcb_flush(c);
        std::printf("%s\n", answer.c_str());
        std::fflush(stdout);
    }
    xcb_disconnect(c);
    return 0;
}
