#pragma once

// A private X server for a test: Xvfb on a display it picks itself, with
// the session bus a desktop session gives its programs.
#include "support/SessionBus.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QString>

class XvfbServer {
public:
    ~XvfbServer() {
        m_xvfb.terminate();
        m_xvfb.waitForFinished(5000);
    }

    // Starts the server; false with `error` set when it cannot. With
    // `anyUser`, clients of every user may connect.
    bool start(const QString& screen, QString* error, bool anyUser = false) {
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
        m_xvfb.start("Xvfb", args);
        if (!m_xvfb.waitForStarted(10000)) {
            *error = QStringLiteral("Xvfb did not start");
            return false;
        }
        QByteArray out;
        QElapsedTimer timer;
        timer.start();
        while (!out.contains('\n') && timer.elapsed() < 15000 &&
               m_xvfb.state() == QProcess::Running) {
            m_xvfb.waitForReadyRead(500);
            out += m_xvfb.readAllStandardOutput();
        }
        if (!out.contains('\n')) {
            *error = QStringLiteral("Xvfb did not report its display");
            return false;
        }
        m_display = QStringLiteral(":") + QString::fromLatin1(out.trimmed());
        return m_bus.start(error);
    }

    QString display() const { return m_display; }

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

private:
    QProcess m_xvfb;
    QString m_display;
    SessionBus m_bus;
};
