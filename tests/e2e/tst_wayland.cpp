// The program in a Wayland session: a headless sway with two outputs. The
// show goes full screen on the output the compositor puts a new window on,
// the other output is black, a key press ends the show and the settings are
// written back. sway refuses to run as root, so a root test runs the
// compositor and the program as nobody.
#include "support/Files.h"
#include "support/SessionBus.h"

#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>

#include <csignal>

#include <pwd.h>
#include <unistd.h>

class TestWayland : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void showOnTheCompositorsOutput_data();
    void showOnTheCompositorsOutput();
    void noMonitorLeftShowingTheDesktop();
    void idleDaemonOfTheReadmeKeepsOneShow_data();
    void idleDaemonOfTheReadmeKeepsOneShow();

private:
    // Runs a command in the session, as its user, and returns its output.
    QString run(const QStringList& command, int timeoutMs = 15000);
    QProcessEnvironment sessionEnvironment() const;
    // Makes `path` (a file or folder of this test's) the session user's.
    bool handOver(const QString& path);
    // The pixels of `output` counted by colour, from a screenshot.
    QMap<QRgb, int> outputColours(const QString& output);
    // Starts the show, as the session's user, with `focused` the focused output.
    void startShow(QProcess& program, const QString& focused);
    // The program's windows as sway has them: "WxH+X+Y fullscreen|window".
    QStringList windowsOf(const QProcess& program);
    // The pids of the copies of the program that run now.
    QList<qint64> runningShows() const;
    // Sanitizer options that name files the session's user may not reach
    // name copies of them in the test's folder.
    void copySanitizerFiles(QProcessEnvironment& env);

    QTemporaryDir m_dir;
    QStringList m_runAs; // empty when the test is not root
    uid_t m_uid = 0;
    gid_t m_gid = 0;
    QProcess m_sway;
    QString m_waylandDisplay;
    QString m_swaySocket;
    SessionBus m_bus;
    QString m_program;
};

bool TestWayland::handOver(const QString& path) {
    return m_runAs.isEmpty() || ::chown(QFile::encodeName(path).constData(), m_uid, m_gid) == 0;
}

QProcessEnvironment TestWayland::sessionEnvironment() const {
    QProcessEnvironment env;
    env.insert("PATH", qEnvironmentVariable("PATH", "/usr/bin:/bin"));
    env.insert("HOME", m_dir.filePath("home"));
    env.insert("XDG_RUNTIME_DIR", m_dir.filePath("run"));
    env.insert("XDG_CONFIG_HOME", m_dir.filePath("config"));
    if (!m_waylandDisplay.isEmpty())
        env.insert("WAYLAND_DISPLAY", m_waylandDisplay);
    if (!m_swaySocket.isEmpty())
        env.insert("SWAYSOCK", m_swaySocket);
    if (!m_bus.address().isEmpty())
        env.insert("DBUS_SESSION_BUS_ADDRESS", QString::fromLatin1(m_bus.address()));
    return env;
}

void TestWayland::copySanitizerFiles(QProcessEnvironment& env) {
    const QRegularExpression file("suppressions=([^:]+)");
    for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"}) {
        QString options = qEnvironmentVariable(name);
        if (options.isEmpty())
            continue;
        const QRegularExpressionMatch m = file.match(options);
        if (m.hasMatch()) {
            const QString copy = m_dir.filePath(QStringLiteral("%1.supp").arg(name));
            QFile::copy(m.captured(1), copy);
            options.replace(m.capturedStart(1), m.capturedLength(1), copy);
        }
        env.insert(name, options);
    }
}

void TestWayland::initTestCase() {
    for (const char* tool : {"sway", "swaymsg", "swayidle", "grim", "wtype", "setpriv"})
        QVERIFY2(!QStandardPaths::findExecutable(tool).isEmpty(),
                 qPrintable(QStringLiteral("%1 missing: run scripts/install-deps").arg(tool)));
    QVERIFY(m_dir.isValid());
    if (::geteuid() == 0) {
        const passwd* nobody = ::getpwnam("nobody");
        QVERIFY2(nobody, "no user nobody to run the session as");
        m_uid = nobody->pw_uid;
        m_gid = nobody->pw_gid;
        m_runAs = {"setpriv", QStringLiteral("--reuid=%1").arg(m_uid),
                   QStringLiteral("--regid=%1").arg(m_gid), "--clear-groups", "--"};
        QVERIFY(QFile::setPermissions(m_dir.path(), QFile::ReadOwner | QFile::WriteOwner |
                                                        QFile::ExeOwner | QFile::ReadOther |
                                                        QFile::ExeOther));
    }
    for (const char* folder : {"home", "run", "config", "config/Quorin", "config/Quorin/Vemra64"}) {
        QVERIFY(QDir().mkpath(m_dir.filePath(folder)));
        QVERIFY(handOver(m_dir.filePath(folder)));
    }
    QVERIFY(QFile::setPermissions(m_dir.filePath("run"),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

    // The program where the session's user can run it, wherever the build is.
    m_program = m_dir.filePath("Vemra64");
    QVERIFY(QFile::copy(qEnvironmentVariable("VEMRA_PROGRAM"), m_program));
    QVERIFY(handOver(m_program));

    listOnePicture(m_dir.filePath("picture.png"), m_dir.filePath("config/Quorin/Vemra64"));
    QVERIFY(handOver(m_dir.filePath("picture.png")));
    QVERIFY(handOver(m_dir.filePath("config/Quorin/Vemra64/ImgSlst1.lst")));

    // Two monitors of different sizes side by side, no bar, and a red
    // desktop: a monitor the show leaves uncovered shows red, not a black
    // that looks like a cover.
    writeFile(m_dir.filePath("home/sway.conf"),
              "output HEADLESS-1 resolution 640x480 position 0 0\n"
              "output HEADLESS-2 resolution 800x600 position 640 0\n"
              "output * bg #ff0000 solid_color\n");
    QProcessEnvironment env = sessionEnvironment();
    env.insert("WLR_BACKENDS", "headless");
    env.insert("WLR_RENDERER", "pixman");
    env.insert("WLR_HEADLESS_OUTPUTS", "2");
    env.insert("WLR_LIBINPUT_NO_DEVICES", "1");
    m_sway.setProcessEnvironment(env);
    m_sway.setProcessChannelMode(QProcess::MergedChannels);
    m_sway.setStandardOutputFile(m_dir.filePath("sway.log"));
    const QStringList sway = m_runAs + QStringList{"sway", "-c", m_dir.filePath("home/sway.conf")};
    m_sway.start(sway.first(), sway.mid(1));
    QVERIFY(m_sway.waitForStarted(10000));
    QElapsedTimer timer;
    for (timer.start(); timer.elapsed() < 15000 && m_swaySocket.isEmpty(); QTest::qWait(100)) {
        const QDir run(m_dir.filePath("run"));
        const QStringList display =
            run.entryList({"wayland-*"}, QDir::System).filter(QRegularExpression("^wayland-\\d+$"));
        const QStringList ipc = run.entryList({"sway-ipc.*.sock"}, QDir::System);
        if (!display.isEmpty() && !ipc.isEmpty()) {
            m_waylandDisplay = display.first();
            m_swaySocket = run.filePath(ipc.first());
        }
    }
    QVERIFY2(!m_swaySocket.isEmpty(), readFile(m_dir.filePath("sway.log")).constData());
    QString error;
    QVERIFY2(m_bus.start(&error, m_runAs), qPrintable(error));
    const QString outputs = run({"swaymsg", "-t", "get_outputs"});
    QVERIFY2(outputs.contains("HEADLESS-2"), qPrintable(outputs));
}

void TestWayland::cleanupTestCase() {
    m_bus.stop();
    m_sway.terminate();
    if (!m_sway.waitForFinished(5000))
        m_sway.kill();
}

QString TestWayland::run(const QStringList& command, int timeoutMs) {
    QProcess p;
    p.setProcessEnvironment(sessionEnvironment());
    const QStringList line = m_runAs + command;
    p.start(line.first(), line.mid(1));
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
        return {};
    }
    return QString::fromLocal8Bit(p.readAllStandardOutput() + p.readAllStandardError()).trimmed();
}

QMap<QRgb, int> TestWayland::outputColours(const QString& output) {
    const QString shot = m_dir.filePath("run/" + output + ".png");
    QFile::remove(shot);
    run({"grim", "-o", output, shot});
    const QImage image = QImage(shot).convertToFormat(QImage::Format_RGB32);
    QMap<QRgb, int> colours;
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x)
            ++colours[line[x] & 0xFFFFFF];
    }
    return colours;
}

void TestWayland::showOnTheCompositorsOutput_data() {
    QTest::addColumn<QString>("focused");
    QTest::addColumn<QString>("other");
    // The second output is not the one the program would pick itself: only
    // the compositor's placement takes the show there.
    QTest::newRow("second output focused") << "HEADLESS-2"
                                           << "HEADLESS-1";
    QTest::newRow("first output focused") << "HEADLESS-1"
                                          << "HEADLESS-2";
}

void TestWayland::startShow(QProcess& program, const QString& focused) {
    run({"swaymsg", "focus", "output", focused});
    QProcessEnvironment env = sessionEnvironment();
    copySanitizerFiles(env);
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    // setpriv runs the program in its own process: sway sees this pid.
    const QStringList command = m_runAs + QStringList{m_program, "/s"};
    program.start(command.first(), command.mid(1));
    QVERIFY(program.waitForStarted(10000));
}

QStringList TestWayland::windowsOf(const QProcess& program) {
    const QJsonDocument tree =
        QJsonDocument::fromJson(run({"swaymsg", "-t", "get_tree", "-r"}).toUtf8());
    QStringList windows;
    const std::function<void(const QJsonObject&)> walk = [&](const QJsonObject& node) {
        if (node["pid"].toInteger() == program.processId()) {
            const QJsonObject r = node["rect"].toObject();
            windows << QStringLiteral("%1x%2+%3+%4 %5")
                           .arg(r["width"].toInt())
                           .arg(r["height"].toInt())
                           .arg(r["x"].toInt())
                           .arg(r["y"].toInt())
                           .arg(node["fullscreen_mode"].toInt() ? "fullscreen" : "window");
        }
        for (const char* children : {"nodes", "floating_nodes"})
            for (const QJsonValue& child : node[children].toArray())
                walk(child.toObject());
    };
    walk(tree.object());
    windows.sort();
    return windows;
}

void TestWayland::showOnTheCompositorsOutput() {
    QFETCH(QString, focused);
    QFETCH(QString, other);
    const QString ini = m_dir.filePath("config/Quorin/Vemra64/Vemra64.ini");
    QFile::remove(ini);
    QProcess program;
    startShow(program, focused);

    // The picture on the focused output, once its transition is over. The
    // placement is random, so while the next change moves the picture the
    // screen can hold parts of it at two places: wait for a settled frame
    // (on a loaded machine a sanitised show's transitions take up most of
    // each picture's time).
    const int pictureArea = 320 * 200;
    const QRgb picture = kListedPictureColour.rgb() & 0xFFFFFF;
    QMap<QRgb, int> shown;
    QElapsedTimer timer;
    for (timer.start(); timer.elapsed() < 60000 && shown.value(picture) != pictureArea;
         QTest::qWait(250))
        shown = outputColours(focused);
    QCOMPARE(shown.value(picture), pictureArea);
    QCOMPARE(shown.value(picture) + shown.value(0),
             focused == "HEADLESS-2" ? 800 * 600 : 640 * 480);
    // Black all over the other one.
    const QMap<QRgb, int> covered = outputColours(other);
    QCOMPARE(covered.keys(), QList<QRgb>{0});

    // A key press: wtype's keyboard has to reach the program before it types,
    // so it waits a moment; a second try covers a slow start.
    for (int attempt = 0; attempt < 3 && program.state() == QProcess::Running; ++attempt) {
        run({"wtype", "-s", "1500", "a"});
        program.waitForFinished(5000);
    }
    QVERIFY2(program.state() == QProcess::NotRunning, "the program did not end on a key");
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
    const QByteArray text = readFile(ini);
    const qsizetype parm1 = text.indexOf("[Parm1]\r\n");
    const qsizetype capParm = text.indexOf("[CapParm]\r\n");
    const qsizetype imgSaver = text.indexOf("[ImgSaver]\r\n");
    QVERIFY2(parm1 == 0 && parm1 < capParm && capParm < imgSaver, text.constData());
}

void TestWayland::noMonitorLeftShowingTheDesktop() {
    const QString ini = m_dir.filePath("config/Quorin/Vemra64/Vemra64.ini");
    QFile::remove(ini);
    QProcess program;
    startShow(program, "HEADLESS-1");
    const QStringList covered{"640x480+0+0 fullscreen", "800x600+640+0 fullscreen"};
    QElapsedTimer timer;
    QStringList windows;
    for (timer.start(); timer.elapsed() < 10000 && windows != covered; QTest::qWait(200))
        windows = windowsOf(program);
    QCOMPARE(windows, covered);

    // A key binding of the compositor takes every window out of full screen:
    // they go back.
    const QString pid = QString::number(program.processId());
    run({"swaymsg", QStringLiteral("[pid=%1] fullscreen disable").arg(pid)});
    for (timer.start(); timer.elapsed() < 10000 && windows != covered; QTest::qWait(200))
        windows = windowsOf(program);
    QCOMPARE(windows, covered);

    // Closing the black window from outside ends the show, settings written.
    run({"swaymsg", QStringLiteral("[pid=%1 workspace=2] kill").arg(pid)});
    QVERIFY2(program.waitForFinished(10000), "the show went on without its black window");
    QCOMPARE(program.exitCode(), 0);
    QVERIFY(readFile(ini).contains("[ImgSaver]\r\n"));
}

QList<qint64> TestWayland::runningShows() const {
    QList<qint64> pids;
    const QString program = QFileInfo(m_program).canonicalFilePath();
    for (const QString& pid : QDir("/proc").entryList(QDir::Dirs)) {
        bool number = false;
        const qint64 id = pid.toLongLong(&number);
        if (number && QFileInfo("/proc/" + pid + "/exe").symLinkTarget() == program)
            pids << id;
    }
    return pids;
}

// The swayidle line of the README, as written, with its ten minutes made two
// seconds (its before-sleep never comes: no machine sleeps here): the show it starts does not hold
// back the daemon's later timeouts, and when the user is idle again while the show ignores a key
// (an arrow), the daemon's second start leaves the first show alone.
void TestWayland::idleDaemonOfTheReadmeKeepsOneShow_data() {
    QTest::addColumn<QString>("line");
    int lines = 0;
    for (const QByteArray& text : readFile(VEMRA_README).split('\n')) {
        // In a block of its own, or in backquotes within the text.
        const qsizetype at = text.indexOf("exec swayidle");
        if (at >= 0) {
            const QString line = QString::fromUtf8(text.mid(at)).section(QLatin1Char('`'), 0, 0);
            QTest::newRow(qPrintable(line)) << line;
            ++lines;
        }
    }
    QVERIFY2(lines > 0, "the README has no swayidle line");
}

void TestWayland::idleDaemonOfTheReadmeKeepsOneShow() {
    QFETCH(QString, line);
    QVERIFY2(line.contains(" timeout 600 ") && line.contains("'Vemra64 /s"), qPrintable(line));
    line.replace(" timeout 600 ", " timeout 2 ");
    // A later timeout of the same daemon, as a lock after the show would be.
    const QString later = m_dir.filePath("run/later-timeout");
    QFile::remove(later);
    line += " timeout 6 'touch " + later + "'";
    const QString ini = m_dir.filePath("config/Quorin/Vemra64/Vemra64.ini");
    QFile::remove(ini);
    QVERIFY(runningShows().isEmpty());

    run({"swaymsg", "focus", "output", "HEADLESS-1"});
    QProcess daemon;
    QProcessEnvironment env = sessionEnvironment();
    copySanitizerFiles(env);
    // The line runs as the user's shell runs it, with the program on the PATH.
    env.insert("PATH", QFileInfo(m_program).absolutePath() + ":" + env.value("PATH"));
    daemon.setProcessEnvironment(env);
    daemon.setProcessChannelMode(QProcess::MergedChannels);
    const QString log = m_dir.filePath("swayidle.log");
    daemon.setStandardOutputFile(log);
    const QStringList command = m_runAs + QStringList{"sh", "-c", line};
    daemon.start(command.first(), command.mid(1));
    QVERIFY(daemon.waitForStarted(10000));
    const auto stop = qScopeGuard([&] {
        daemon.kill();
        daemon.waitForFinished(5000);
        for (qint64 pid : runningShows())
            ::kill(pid_t(pid), SIGKILL);
    });

    QElapsedTimer timer;
    QList<qint64> shows;
    for (timer.start(); timer.elapsed() < 15000 && shows.isEmpty(); QTest::qWait(200))
        shows = runningShows();
    QCOMPARE(shows.size(), 1);
    const qint64 first = shows.first();
    // The later timeout comes on time while the show runs.
    for (timer.start(); timer.elapsed() < 10000 && !QFile::exists(later); QTest::qWait(200)) {
    }
    QVERIFY2(QFile::exists(later), readFile(log).constData());
    QCOMPARE(runningShows(), QList<qint64>{first});

    // An arrow key is activity to the compositor but does not end the show;
    // two seconds later the daemon starts the show's command again.
    const QByteArray said = "a show already runs on this display";
    for (int attempt = 0; attempt < 3 && !readFile(log).contains(said); ++attempt) {
        run({"wtype", "-s", "1500", "-k", "Left"});
        for (timer.start(); timer.elapsed() < 6000 && !readFile(log).contains(said);
             QTest::qWait(200)) {
        }
    }
    QVERIFY2(readFile(log).contains(said), readFile(log).constData());
    // The second start has said so and is on its way out (a sanitised build
    // takes its time to exit); the first goes on.
    for (timer.start(); timer.elapsed() < 10000 && runningShows() != QList<qint64>{first};
         QTest::qWait(100)) {
    }
    QCOMPARE(runningShows(), QList<qint64>{first});
    QVERIFY(daemon.state() == QProcess::Running);

    // The first show still ends on a key of its own and writes its settings;
    // the daemon goes first, or it would start the next show.
    daemon.kill();
    daemon.waitForFinished(5000);
    for (int attempt = 0; attempt < 3 && !runningShows().isEmpty(); ++attempt) {
        run({"wtype", "-s", "1500", "a"});
        for (timer.start(); timer.elapsed() < 5000 && !runningShows().isEmpty();
             QTest::qWait(200)) {
        }
    }
    QVERIFY2(runningShows().isEmpty(), "the show did not end on a key");
    QVERIFY(readFile(ini).contains("[ImgSaver]\r\n"));
}

QTEST_GUILESS_MAIN(TestWayland)
#include "tst_wayland.moc"
