#pragma once

// A private D-Bus session bus for a test's X server, as every desktop session
// has one. Without it, Qt's accessibility bridge lets libdbus "autolaunch" a
// bus: it forks a child that allocates before it execs, and under
// AddressSanitizer that child can hang on the allocator's lock for good,
// leaving the program's first show() waiting for ever.
#include <QByteArray>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QString>

class SessionBus {
public:
    ~SessionBus() { stop(); }

    // Starts the bus; false with `error` set when it cannot.
    bool start(QString* error) {
        const QString daemon = QStandardPaths::findExecutable("dbus-daemon");
        if (daemon.isEmpty()) {
            *error = QStringLiteral("dbus-daemon missing: run scripts/install-deps");
            return false;
        }
        m_daemon.start(daemon, {"--session", "--nofork", "--nopidfile", "--print-address=1"});
        if (!m_daemon.waitForStarted(10000)) {
            *error = QStringLiteral("dbus-daemon did not start");
            return false;
        }
        QByteArray out;
        QElapsedTimer timer;
        timer.start();
        while (!out.contains('\n') && timer.elapsed() < 15000 &&
               m_daemon.state() == QProcess::Running) {
            m_daemon.waitForReadyRead(500);
            out += m_daemon.readAllStandardOutput();
        }
        if (!out.contains('\n')) {
            *error = QStringLiteral("dbus-daemon did not report its address");
            return false;
        }
        m_address = out.left(out.indexOf('\n')).trimmed();
        return true;
    }

    void stop() {
        if (m_daemon.state() != QProcess::NotRunning) {
            m_daemon.terminate();
            m_daemon.waitForFinished(5000);
        }
    }

    QByteArray address() const { return m_address; }

private:
    QProcess m_daemon;
    QByteArray m_address;
};
