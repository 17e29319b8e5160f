// How long the desktop shows after the show starts: on a private X server
// with two monitors, or in a headless sway with two outputs, each with a
// coloured desktop. The program is started RUNS times with one picture
// listed; the screen is read as fast as it can be until six seconds have
// passed. For each start it prints when every monitor first showed no
// desktop colour ("covered") and when the desktop was last seen anywhere
// ("last seen"), in milliseconds from the start. A measurement, not a test.
//   cover_time x11|sway PROGRAM [RUNS]
#include "support/Files.h"
#include "support/SwaySession.h"
#include "support/XvfbServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

namespace {

struct Monitor {
    QString name;
    QRect rect;
};

const std::vector<Monitor> kMonitors = {{"HEADLESS-1", {0, 0, 640, 480}},
                                        {"HEADLESS-2", {640, 0, 800, 600}}};

// Pixels of `colour` within each monitor of `screen` (the whole layout).
std::vector<int> desktopPixels(const QImage& screen, QRgb colour) {
    std::vector<int> counts;
    for (const Monitor& m : kMonitors) {
        int n = 0;
        const QRect r = m.rect.intersected(screen.rect());
        for (int y = r.top(); y <= r.bottom(); ++y) {
            const auto* line = reinterpret_cast<const QRgb*>(screen.constScanLine(y));
            for (int x = r.left(); x <= r.right(); ++x)
                n += (line[x] & 0xFFFFFF) == (colour & 0xFFFFFF);
        }
        // An unreadable screen counts as showing the desktop.
        counts.push_back(r.isEmpty() ? m.rect.width() * m.rect.height() : n);
    }
    return counts;
}

// The X server's screen as it shows now, read from the root window (no
// compositor draws elsewhere).
QImage x11Screen(xcb_connection_t* c, xcb_window_t root) {
    QImage image(1440, 600, QImage::Format_RGB32);
    xcb_get_image_reply_t* reply = xcb_get_image_reply(
        c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, root, 0, 0, 1440, 600, ~0u), nullptr);
    if (!reply || xcb_get_image_data_length(reply) < 1440 * 600 * 4) {
        std::free(reply);
        return {};
    }
    std::memcpy(image.bits(), xcb_get_image_data(reply), size_t(1440) * 600 * 4);
    std::free(reply);
    return image;
}

// One start: the program shows, the screen is read until `lookMs`, the
// program ends. Prints the two times. The program must be named as the
// program is (its settings folder goes by its name), or it finds no list.
void measure(int run, QProcess& program, const std::function<void()>& start,
             const std::function<QImage()>& screen, QRgb desktop) {
    const int lookMs = 6000;
    QElapsedTimer timer;
    timer.start();
    start();
    qint64 covered = -1, lastSeen = -1;
    int shots = 0;
    while (timer.elapsed() < lookMs) {
        const QImage shot = screen();
        const qint64 at = timer.elapsed();
        ++shots;
        const std::vector<int> counts = desktopPixels(shot, desktop);
        const bool any = std::any_of(counts.begin(), counts.end(), [](int n) { return n > 0; });
        if (any)
            lastSeen = at;
        else if (covered < 0)
            covered = at;
    }
    program.terminate();
    if (!program.waitForFinished(10000)) {
        program.kill();
        program.waitForFinished();
    }
    std::printf("run %2d  covered %6lld ms  last seen %6lld ms  (%d screens read)\n", run,
                static_cast<long long>(covered), static_cast<long long>(lastSeen), shots);
    std::fflush(stdout);
}

int onX11(const QString& program, int runs) {
    XvfbServer xvfb;
    QString error;
    if (!xvfb.start("1440x600x24", &error) ||
        xvfb.setMonitors({"L 640x480+0+0", "R 800x600+640+0"}).isEmpty()) {
        std::fprintf(stderr, "cover_time: %s\n", qPrintable(error));
        return 1;
    }
    QTemporaryDir config;
    if (!writeOnePictureList(config.filePath("picture.png"), config.filePath("Quorin/Vemra64")))
        return 1;
    xcb_connection_t* c = xcb_connect(qPrintable(xvfb.display()), nullptr);
    if (xcb_connection_has_error(c))
        return 1;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const QRgb desktop = QColor(XvfbServer::kDesktopColour).rgb();
    for (int run = 1; run <= runs; ++run) {
        QProcess shown;
        QProcessEnvironment env = xvfb.environment();
        env.insert("XDG_CONFIG_HOME", config.path());
        shown.setProcessEnvironment(env);
        // The pointer on one monitor, then on the other.
        xvfb.run({"xdotool", "mousemove", run % 2 ? "100" : "900", "100"});
        measure(
            run, shown, [&] { shown.start(program, {"/s"}); }, [&] { return x11Screen(c, root); },
            desktop);
    }
    xcb_disconnect(c);
    return 0;
}

int onSway(const QString& program, int runs) {
    SwaySession session;
    QString error;
    if (!session.start(SwaySession::kTwoOutputs, 2, &error)) {
        std::fprintf(stderr, "cover_time: %s\n", qPrintable(error));
        return 1;
    }
    const QString config = session.filePath("config");
    if (!writeOnePictureList(session.filePath("picture.png"), config + "/Quorin/Vemra64"))
        return 1;
    const QString copy = session.filePath("Vemra64");
    QFile::copy(program, copy);
    for (const QString& path :
         {config + "/Quorin", config + "/Quorin/Vemra64", config + "/Quorin/Vemra64/ImgSlst1.lst",
          session.filePath("picture.png"), copy})
        session.handOver(path);
    for (int run = 1; run <= runs; ++run) {
        QProcess shown;
        // The focus on one output, then on the other.
        session.run({"swaymsg", "focus", "output", kMonitors[size_t(run % 2)].name});
        measure(
            run, shown,
            [&] {
                session.launch(shown, {copy, "/s"});
            },
            [&] { return session.screenshot(); }, qRgb(255, 0, 0));
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3 || (args[1] != "x11" && args[1] != "sway")) {
        std::fprintf(stderr, "usage: cover_time x11|sway PROGRAM [RUNS]\n");
        return 2;
    }
    const QString program = QFileInfo(args[2]).absoluteFilePath();
    const int runs = args.size() > 3 ? std::max(1, args[3].toInt()) : 10;
    return args[1] == "x11" ? onX11(program, runs) : onSway(program, runs);
}
