#pragma once

// A private X server for a test: Xvfb on a display it picks itself, with
// the session bus a desktop session gives its programs.
#include "support/SessionBus.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QString>
#include <QTest>

#include <csignal>

// Runs a command to its end (15 seconds at most) and gives its standard
// output, trimmed; empty when it did not end in time.
inline QString
runCommand(const QStringList& command,
           const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment()) {
    QProcess p;
    p.setProcessEnvironment(environment);
    p.start(command.first(), command.mid(1));
    if (!p.waitForFinished(15000)) {
        p.kill();
        p.waitForFinished();
        return {};
    }
    return QString::fromLocal8Bit(p.readAllStandardOutput()).trimmed();
}

class XvfbServer {
public:
    static inline const QString kDesktopColour = QStringLiteral("#a15fc7");
    ~XvfbServer() {
        m_xvfb.terminate();
        m_xvfb.waitForFinished(5000);
    }

    // Starts the server; false with `error` set when it cannot. With
    // `anyUser`, clients of every user may connect; `options` go last.
    bool start(const QString& screen, QString* error, bool anyUser = false,
               const QStringList& options = {}) {
        if (QStandardPaths::findExecutable("Xvfb").isEmpty()) {
            *error = QStringLiteral("Xvfb missing: run scripts/install-deps");
            return false;
        }
        // Xvfb picks a free display itself and tells us which on standard output.
        // Without -noreset it resets when its last client leaves, and a program
        // started between two tests can find it refusing connections.
        QStringList args{"-displayfd", "1", "-screen", "0", screen, "-nolisten", "tcp", "-noreset"};
        if (anyUser)
            args << "-ac";
        args << options;
        const std::optional<QByteArray> display = startAndReadFirstLine(
            m_xvfb, QStringLiteral("Xvfb"), args, QStringLiteral("Xvfb"), error);
        if (!display)
            return false;
        m_display = QStringLiteral(":") + QString::fromLatin1(*display);
        if (!m_bus.start(error))
            return false;
        // A violet desktop, a colour no test picture has: a monitor left
        // uncovered shows it, where the server's own pattern could pass for
        // black at the pixel looked at.
        QProcess xsetroot;
        xsetroot.setProcessEnvironment(environment());
        xsetroot.start(QStringLiteral("xsetroot"), {QStringLiteral("-solid"), kDesktopColour});
        if (!xsetroot.waitForFinished(15000) || xsetroot.exitCode() != 0) {
            *error =
                QStringLiteral("xsetroot could not colour the desktop: run scripts/install-deps");
            return false;
        }
        return true;
    }

    QString display() const { return m_display; }

    // Stops the server (SIGSTOP) or lets it go on: a client connecting
    // meanwhile waits inside its start-up for the server's answer.
    bool pause() { return ::kill(pid_t(m_xvfb.processId()), SIGSTOP) == 0; }
    bool resume() { return ::kill(pid_t(m_xvfb.processId()), SIGCONT) == 0; }

    // The environment of a program that should run on this server.
    QProcessEnvironment environment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", m_display);
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.remove("WAYLAND_DISPLAY");
        env.remove("XSCREENSAVER_WINDOW");
        env.insert("DBUS_SESSION_BUS_ADDRESS", QString::fromLatin1(m_bus.address()));
        return env;
    }

    // Runs a command on this server, as runCommand does.
    QString run(const QStringList& command) const { return runCommand(command, environment()); }

    // The colour of the screen at (x, y), as hex "rrggbb", read by the test
    // tool named in VEMRA_HOST_WINDOW.
    QString rootPixel(int x, int y) const {
        return run({qEnvironmentVariable("VEMRA_HOST_WINDOW"), "--root-pixel", QString::number(x),
                    QString::number(y)});
    }

    // Waits up to `timeoutMs` for the screen at (x, y) to be `colour` ("rrggbb")
    // and gives the colour seen last.
    QString waitForRootPixel(int x, int y, const QString& colour, int timeoutMs) const {
        QElapsedTimer timer;
        QString pixel;
        for (timer.start(); timer.elapsed() < timeoutMs; QTest::qWait(50)) {
            pixel = rootPixel(x, y);
            if (pixel == colour)
                break;
        }
        return pixel;
    }

    // Sets the server's monitors, each "name WxH+X+Y" (RandR monitors, as a
    // desktop with monitors side by side has them); the first takes the
    // server's own output, the others are outputs of their own. Gives what
    // the server lists afterwards, empty when it lists another number.
    QString setMonitors(const QStringList& monitors) const {
        // Those set before go first; the server's own output keeps its
        // automatic monitor while no named one takes it.
        const QStringList listed = run({"xrandr", "--listmonitors"}).split('\n');
        for (const QString& line : listed.mid(1)) {
            // " 1: R 800/200x600/150+640+0 ", "+" marking the automatic ones.
            QString name = line.section(' ', 1, 1, QString::SectionSkipEmpty);
            if (name.startsWith('+'))
                continue;
            name.remove('*');
            run({"xrandr", "--delmonitor", name});
        }
        for (int i = 0; i < monitors.size(); ++i) {
            const QStringList parts = monitors[i].split(QRegularExpression("[ x+]"));
            const QString geometry =
                QStringLiteral("%1/200x%2/150+%3+%4").arg(parts[1], parts[2], parts[3], parts[4]);
            run({"xrandr", "--setmonitor", parts[0], geometry, i == 0 ? "screen" : "none"});
        }
        const QString now = run({"xrandr", "--listmonitors"});
        return now.startsWith(QStringLiteral("Monitors: %1").arg(monitors.size())) ? now
                                                                                   : QString();
    }

private:
    QProcess m_xvfb;
    QString m_display;
    SessionBus m_bus;
};
