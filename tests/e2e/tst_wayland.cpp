// The program in a Wayland session: a headless sway with two outputs. The
// show goes full screen on the output the compositor puts a new window on,
// the other output is black, a key press ends the show and the settings are
// written back. sway refuses to run as root, so a root test runs the
// compositor and the program as nobody.
#include "support/Files.h"
#include "support/SwaySession.h"

#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QtTest>

#include <functional>

#include <csignal>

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
    QString run(const QStringList& command, int timeoutMs = 15000) {
        return m_session.run(command, timeoutMs);
    }
    QMap<QRgb, int> outputColours(const QString& output) { return m_session.outputColours(output); }
    // Starts the show, as the session's user, with `focused` the focused output.
    void startShow(QProcess& program, const QString& focused);
    // The program's windows as sway has them: "WxH+X+Y fullscreen|window".
    QStringList windowsOf(const QProcess& program);
    // The pids of the copies of the program that run now.
    QList<qint64> runningShows() const;

    SwaySession m_session;
    QString m_program;
};

void TestWayland::initTestCase() {
    for (const char* tool : {"swayidle", "wtype"})
        QVERIFY2(!QStandardPaths::findExecutable(tool).isEmpty(),
                 qPrintable(QStringLiteral("%1 missing: run scripts/install-deps").arg(tool)));
    QString error;
    QVERIFY2(m_session.start(SwaySession::kTwoOutputs, 2, &error), qPrintable(error));
    for (const char* folder : {"config/Quorin", "config/Quorin/Vemra64"}) {
        QVERIFY(QDir().mkpath(m_session.filePath(folder)));
        QVERIFY(m_session.handOver(m_session.filePath(folder)));
    }

    // The program where the session's user can run it, wherever the build is.
    m_program = m_session.filePath("Vemra64");
    QVERIFY(QFile::copy(qEnvironmentVariable("VEMRA_PROGRAM"), m_program));
    QVERIFY(m_session.handOver(m_program));

    listOnePicture(m_session.filePath("picture.png"), m_session.filePath("config/Quorin/Vemra64"));
    QVERIFY(m_session.handOver(m_session.filePath("picture.png")));
    QVERIFY(m_session.handOver(m_session.filePath("config/Quorin/Vemra64/ImgSlst1.lst")));

    const QString outputs = run({"swaymsg", "-t", "get_outputs"});
    QVERIFY2(outputs.contains("HEADLESS-2"), qPrintable(outputs));
}

void TestWayland::cleanupTestCase() {
    m_session.stop();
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
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    // setpriv runs the program in its own process: sway sees this pid.
    m_session.launch(program, {m_program, "/s"});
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
    const QString ini = m_session.filePath("config/Quorin/Vemra64/Vemra64.ini");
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
    const QString ini = m_session.filePath("config/Quorin/Vemra64/Vemra64.ini");
    QFile::remove(ini);
    QProcess program;
    startShow(program, "HEADLESS-1");
    const QStringList covered{"640x480+0+0 fullscreen", "800x600+640+0 fullscreen"};
    // The windows as sway has them once they are `covered`, or after ten
    // seconds; read afresh after each disturbance.
    const auto windowsOnceCovered = [&] {
        QStringList windows;
        QElapsedTimer timer;
        for (timer.start(); timer.elapsed() < 10000; QTest::qWait(200)) {
            windows = windowsOf(program);
            if (windows == covered)
                break;
        }
        return windows;
    };
    QCOMPARE(windowsOnceCovered(), covered);

    // A key binding of the compositor takes every window out of full screen:
    // they go back.
    const QString pid = QString::number(program.processId());
    const QString done = run({"swaymsg", QStringLiteral("[pid=%1] fullscreen disable").arg(pid)});
    QVERIFY2(!done.contains("false"), qPrintable(done));
    QCOMPARE(windowsOnceCovered(), covered);

    // The compositor moves the black window onto the show's output: it goes
    // back to its own.
    const QString moved =
        run({"swaymsg",
             QStringLiteral("[pid=%1 workspace=2] move container to output HEADLESS-1").arg(pid)});
    QVERIFY2(!moved.contains("false"), qPrintable(moved));
    QCOMPARE(windowsOnceCovered(), covered);

    // Closing the black window from outside ends the show, settings written.
    // (Its workspace is a new one by now: the one it left went with it.)
    run({"swaymsg", "focus output HEADLESS-2; kill"});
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
    const QString later = m_session.filePath("run/later-timeout");
    QFile::remove(later);
    line += " timeout 6 'touch " + later + "'";
    const QString ini = m_session.filePath("config/Quorin/Vemra64/Vemra64.ini");
    QFile::remove(ini);
    QVERIFY(runningShows().isEmpty());

    run({"swaymsg", "focus", "output", "HEADLESS-1"});
    QProcess daemon;
    QProcessEnvironment env = m_session.environment();
    // The line runs as the user's shell runs it, with the program on the PATH.
    env.insert("PATH", QFileInfo(m_program).absolutePath() + ":" + env.value("PATH"));
    daemon.setProcessEnvironment(env);
    daemon.setProcessChannelMode(QProcess::MergedChannels);
    const QString log = m_session.filePath("swayidle.log");
    daemon.setStandardOutputFile(log);
    const QStringList command = m_session.runAs() + QStringList{"sh", "-c", line};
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
