#include "app/SingleShow.h"

#include "platform/Application.h"
#include "slideshow/ModeDecision.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vemra {
namespace {

QString fileNamePart(QString text) {
    for (QChar& c : text)
        if (!(c.isLetterOrNumber() && c.unicode() < 128) && c != QLatin1Char('.') &&
            c != QLatin1Char('-') && c != QLatin1Char(':') && c != QLatin1Char('_'))
            c = QLatin1Char('_');
    return text;
}

// A folder only this user can reach: the session's runtime folder, else one
// of ours under /tmp that nobody else made first.
QString privateFolder() {
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    struct stat st {};
    if (runtime.startsWith('/') && ::stat(runtime.constData(), &st) == 0 && S_ISDIR(st.st_mode) &&
        st.st_uid == ::geteuid())
        return QFile::decodeName(runtime);
    const QByteArray own = "/tmp/" + platform::applicationTitle().toUtf8() + "-" +
                           QByteArray::number(uint(::geteuid()));
    if (::mkdir(own.constData(), 0700) != 0 && errno != EEXIST)
        return {};
    if (::lstat(own.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
        (st.st_mode & 077) != 0)
        return {};
    return QFile::decodeName(own);
}

} // namespace

QString showDisplayKey(const QString& platform, const QString& x11Display,
                       const QString& waylandDisplay) {
    if (platform == QLatin1String("wayland")) {
        const QString socket = waylandDisplay.isEmpty()
                                   ? QStringLiteral("wayland-0")
                                   : waylandDisplay.section(QLatin1Char('/'), -1);
        return QStringLiteral("wayland-") + fileNamePart(socket);
    }
    if (platform == QLatin1String("xcb")) {
        // ":0", ":0.0" and "unix:0.1" are one display with its screens.
        QString display = x11Display;
        const qsizetype colon = display.lastIndexOf(QLatin1Char(':'));
        if (colon >= 0) {
            const qsizetype dot = display.indexOf(QLatin1Char('.'), colon);
            if (dot >= 0)
                display.truncate(dot);
            if (display.startsWith(QLatin1String("unix:")))
                display.remove(0, 4);
        }
        return QStringLiteral("x11-") + fileNamePart(display);
    }
    // offscreen, minimal, vnc: no screen a user sits at, nothing to share.
    return {};
}

bool isFullScreenShow(const QStringList& arguments) {
    const StartMode mode = decideMode(arguments.value(0));
    if (mode == StartMode::Slideshow)
        return true;
    if (mode != StartMode::HostRoot)
        return false;
    // XScreenSaver runs one -root show per monitor, each in its own window.
    const HostWindowChoice host = chooseHostWindow(mode, arguments, qgetenv("XSCREENSAVER_WINDOW"));
    return !host.window && host.error.isEmpty();
}

bool TakeShowLock() {
    const QString key =
        showDisplayKey(QGuiApplication::platformName(), qEnvironmentVariable("DISPLAY"),
                       qEnvironmentVariable("WAYLAND_DISPLAY"));
    const QString folder = key.isEmpty() ? QString() : privateFolder();
    if (folder.isEmpty())
        return true;
    const QByteArray path = QFile::encodeName(
        folder + QStringLiteral("/%1-show-%2.lock").arg(platform::applicationTitle(), key));
    // Held, never closed: the lock goes with the process, however it ends.
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return true;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
        return true;
    const bool held = errno == EWOULDBLOCK;
    ::close(fd);
    return !held;
}

} // namespace vemra
