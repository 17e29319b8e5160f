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
#include <QStringList>

#include <optional>

// Starts a server that tells where it listens in its first line of output,
// and returns that line; nothing, with `error` set, when it does not start
// or does not tell within fifteen seconds.
inline std::optional<QByteArray> startAndReadFirstLine(QProcess& process, const QString& program,
                                                       const QStringList& args, const QString& what,
                                                       QString* error) {
    process.start(program, args);
    if (!process.waitForStarted(10000)) {
        *error = QStringLiteral("%1 did not start").arg(what);
        return std::nullopt;
    }
    QByteArray out;
    QElapsedTimer timer;
    timer.start();
    while (!out.contains('\n') && timer.elapsed() < 15000 && process.state() == QProcess::Running) {
        process.waitForReadyRead(500);
        out += process.readAllStandardOutput();
    }
    if (!out.contains('\n')) {
        *error = QStringLiteral("%1 did not report where it listens").arg(what);
        return std::nullopt;
    }
    return out.left(out.indexOf('\n')).trimmed();
}

class SessionBus {
public:
    ~SessionBus() { stop(); }

    // Starts the bus, through `runAs` (a command that runs its arguments as
    // another user) when given; false with `error` set when it cannot.
    bool start(QString* error, const QStringList& runAs = {}) {
        const QString daemon = QStandardPaths::findExecutable("dbus-daemon");
        if (daemon.isEmpty()) {
            *error = QStringLiteral("dbus-daemon missing: run scripts/install-deps");
            return false;
        }
        const QStringList command = runAs + QStringList{daemon, "--session", "--nofork",
                                                        "--nopidfile", "--print-address=1"};
        const std::optional<QByteArray> address = startAndReadFirstLine(
            m_daemon, command.first(), command.mid(1), QStringLiteral("dbus-daemon"), error);
        if (!address)
            return false;
        m_address = *address;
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
