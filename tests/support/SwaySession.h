#pragma once

// A private Wayland session: a headless sway with its own runtime, home and
// settings folders and a session bus. sway refuses to run as root, so when
// root starts it the session and what runs in it belong to nobody.
#include "support/SessionBus.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <pwd.h>
#include <unistd.h>

class SwaySession {
public:
    // Two outputs of different sizes side by side, no bar, and a red
    // desktop: an output left uncovered shows red, not a black that looks
    // like a cover.
    static inline const QByteArray kTwoOutputs =
        "output HEADLESS-1 resolution 640x480 position 0 0\n"
        "output HEADLESS-2 resolution 800x600 position 640 0\n"
        "output * bg #ff0000 solid_color\n";

    ~SwaySession() { stop(); }

    // Starts sway with `config` (the text of its configuration file) and
    // `outputs` headless outputs; false with `error` set when it cannot.
    bool start(const QByteArray& config, int outputs, QString* error) {
        for (const char* tool : {"sway", "swaymsg", "grim", "setpriv"}) {
            if (QStandardPaths::findExecutable(tool).isEmpty()) {
                *error = QStringLiteral("%1 missing: run scripts/install-deps").arg(tool);
                return false;
            }
        }
        if (!m_dir.isValid()) {
            *error = QStringLiteral("no temporary folder");
            return false;
        }
        if (::geteuid() == 0) {
            const passwd* nobody = ::getpwnam("nobody");
            if (!nobody) {
                *error = QStringLiteral("no user nobody to run the session as");
                return false;
            }
            m_uid = nobody->pw_uid;
            m_gid = nobody->pw_gid;
            m_runAs = {"setpriv", QStringLiteral("--reuid=%1").arg(m_uid),
                       QStringLiteral("--regid=%1").arg(m_gid), "--clear-groups", "--"};
            QFile::setPermissions(m_dir.path(), QFile::ReadOwner | QFile::WriteOwner |
                                                    QFile::ExeOwner | QFile::ReadOther |
                                                    QFile::ExeOther);
        }
        for (const char* folder : {"home", "run", "config"}) {
            if (!QDir().mkpath(filePath(folder)) || !handOver(filePath(folder))) {
                *error = QStringLiteral("cannot make %1").arg(filePath(folder));
                return false;
            }
        }
        QFile::setPermissions(filePath("run"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QFile file(filePath("home/sway.conf"));
        if (!file.open(QIODevice::WriteOnly) || file.write(config) != config.size()) {
            *error = QStringLiteral("cannot write sway's configuration");
            return false;
        }
        file.close();

        QProcessEnvironment env = environment();
        env.insert("WLR_BACKENDS", "headless");
        env.insert("WLR_RENDERER", "pixman");
        env.insert("WLR_HEADLESS_OUTPUTS", QString::number(outputs));
        env.insert("WLR_LIBINPUT_NO_DEVICES", "1");
        m_sway.setProcessEnvironment(env);
        m_sway.setProcessChannelMode(QProcess::MergedChannels);
        m_sway.setStandardOutputFile(filePath("sway.log"));
        const QStringList sway = m_runAs + QStringList{"sway", "-c", filePath("home/sway.conf")};
        m_sway.start(sway.first(), sway.mid(1));
        if (!m_sway.waitForStarted(10000)) {
            *error = QStringLiteral("sway did not start");
            return false;
        }
        QElapsedTimer timer;
        for (timer.start(); timer.elapsed() < 15000 && m_swaySocket.isEmpty();
             QThread::msleep(100)) {
            const QDir run(filePath("run"));
            const QStringList display = run.entryList({"wayland-*"}, QDir::System)
                                            .filter(QRegularExpression("^wayland-\\d+$"));
            const QStringList ipc = run.entryList({"sway-ipc.*.sock"}, QDir::System);
            if (!display.isEmpty() && !ipc.isEmpty()) {
                m_waylandDisplay = display.first();
                m_swaySocket = run.filePath(ipc.first());
            }
        }
        if (m_swaySocket.isEmpty()) {
            QFile log(filePath("sway.log"));
            log.open(QIODevice::ReadOnly);
            *error =
                QStringLiteral("sway did not listen: ") + QString::fromLocal8Bit(log.readAll());
            return false;
        }
        return m_bus.start(error, m_runAs);
    }

    void stop() {
        m_bus.stop();
        if (m_sway.state() != QProcess::NotRunning) {
            m_sway.terminate();
            if (!m_sway.waitForFinished(5000))
                m_sway.kill();
        }
    }

    // A path in the session's own folder (home, run, config and what the
    // caller puts there).
    QString filePath(const QString& name) const { return m_dir.filePath(name); }

    // The command that runs what follows as the session's user; empty when
    // that is the caller.
    QStringList runAs() const { return m_runAs; }

    // Makes `path` the session user's.
    bool handOver(const QString& path) const {
        return m_runAs.isEmpty() || ::chown(QFile::encodeName(path).constData(), m_uid, m_gid) == 0;
    }

    // The environment of a program in the session, with the caller's
    // sanitizer options (their suppression files copied where the session's
    // user can read them).
    QProcessEnvironment environment() const {
        QProcessEnvironment env;
        env.insert("PATH", qEnvironmentVariable("PATH", "/usr/bin:/bin"));
        env.insert("HOME", filePath("home"));
        env.insert("XDG_RUNTIME_DIR", filePath("run"));
        env.insert("XDG_CONFIG_HOME", filePath("config"));
        if (!m_waylandDisplay.isEmpty())
            env.insert("WAYLAND_DISPLAY", m_waylandDisplay);
        if (!m_swaySocket.isEmpty())
            env.insert("SWAYSOCK", m_swaySocket);
        if (!m_bus.address().isEmpty())
            env.insert("DBUS_SESSION_BUS_ADDRESS", QString::fromLatin1(m_bus.address()));
        const QRegularExpression file("suppressions=([^:]+)");
        for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"}) {
            QString options = qEnvironmentVariable(name);
            if (options.isEmpty())
                continue;
            const QRegularExpressionMatch m = file.match(options);
            if (m.hasMatch()) {
                const QString copy = filePath(QStringLiteral("%1.supp").arg(name));
                if (!QFile::exists(copy))
                    QFile::copy(m.captured(1), copy);
                options.replace(m.capturedStart(1), m.capturedLength(1), copy);
            }
            env.insert(name, options);
        }
        return env;
    }

    // Starts `command` in the session, as its user.
    void launch(QProcess& process, const QStringList& command) const {
        process.setProcessEnvironment(environment());
        const QStringList line = m_runAs + command;
        process.start(line.first(), line.mid(1));
    }

    // Runs a command in the session, as its user, and returns its output.
    QString run(const QStringList& command, int timeoutMs = 15000) const {
        QProcess p;
        launch(p, command);
        if (!p.waitForFinished(timeoutMs)) {
            p.kill();
            p.waitForFinished();
            return {};
        }
        return QString::fromLocal8Bit(p.readAllStandardOutput() + p.readAllStandardError())
            .trimmed();
    }

    // What `output` shows now, or the whole layout when no output is named;
    // a null image when it cannot be read.
    QImage screenshot(const QString& output = {}) const {
        QProcess p;
        QStringList command{"grim", "-t", "ppm"};
        if (!output.isEmpty())
            command << "-o" << output;
        launch(p, command << "-");
        if (!p.waitForFinished(15000)) {
            p.kill();
            p.waitForFinished();
            return {};
        }
        return QImage::fromData(p.readAllStandardOutput(), "PPM")
            .convertToFormat(QImage::Format_RGB32);
    }

    // The pixels of `output` counted by colour.
    QMap<QRgb, int> outputColours(const QString& output) const {
        const QImage image = screenshot(output);
        QMap<QRgb, int> colours;
        for (int y = 0; y < image.height(); ++y) {
            const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
            for (int x = 0; x < image.width(); ++x)
                ++colours[line[x] & 0xFFFFFF];
        }
        return colours;
    }

private:
    QTemporaryDir m_dir;
    QStringList m_runAs;
    uid_t m_uid = 0;
    gid_t m_gid = 0;
    QProcess m_sway;
    QString m_waylandDisplay;
    QString m_swaySocket;
    SessionBus m_bus;
};
