// The program on an X server with two monitors (RandR monitors on one Xvfb
// screen, as a desktop with two monitors side by side has them): the show on
// the monitor under the pointer, every other monitor black, input on any of
// them ending the show, and monitors plugged in or removed while it runs.
#include "support/Files.h"
#include "support/XvfbServer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

class TestX11Monitors : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void everyMonitorCoveredAndInputOnAnyEnds_data();
    void everyMonitorCoveredAndInputOnAnyEnds();
    void monitorsComingAndGoing();
    void windowManagerMovesAWindow_data();
    void windowManagerMovesAWindow();

private:
    QString run(const QStringList& command);
    void setMonitors(const QStringList& monitors);
    void start(QProcess& program, const QStringList& arguments);
    // The program's visible windows ("WxH+X+Y fullscreen|window"), sorted,
    // once they are `wanted` or after ten seconds.
    QStringList windowsOf(const QProcess& program, const QStringList& wanted);

    XvfbServer m_xvfb;
    QProcess m_openbox;
    QString m_program;
    QTemporaryDir m_config;
};

void TestX11Monitors::initTestCase() {
    m_program = qEnvironmentVariable("VEMRA_PROGRAM");
    QVERIFY2(QFileInfo(m_program).isExecutable(), "VEMRA_PROGRAM must name the built program");
    for (const char* tool : {"xdotool", "xrandr"})
        QVERIFY2(!QStandardPaths::findExecutable(tool).isEmpty(),
                 qPrintable(QStringLiteral("%1 missing: run scripts/install-deps").arg(tool)));
    QString error;
    QVERIFY2(m_xvfb.start("1440x600x24", &error), qPrintable(error));

    listOnePicture(m_config.filePath("picture.png"), m_config.filePath("Quorin/Vemra64"));
}

void TestX11Monitors::cleanupTestCase() {
    m_openbox.terminate();
    m_openbox.waitForFinished(5000);
}

void TestX11Monitors::init() {
    setMonitors({"L 640x480+0+0", "R 800x600+640+0"});
}

QString TestX11Monitors::run(const QStringList& command) {
    return m_xvfb.run(command);
}

void TestX11Monitors::setMonitors(const QStringList& monitors) {
    QVERIFY2(!m_xvfb.setMonitors(monitors).isEmpty(),
             qPrintable(run({"xrandr", "--listmonitors"})));
}

void TestX11Monitors::start(QProcess& program, const QStringList& arguments) {
    QProcessEnvironment env = m_xvfb.environment();
    env.insert("XDG_CONFIG_HOME", m_config.path());
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.start(m_program, arguments);
    QVERIFY(program.waitForStarted(10000));
}

QStringList TestX11Monitors::windowsOf(const QProcess& program, const QStringList& wanted) {
    QStringList geometries;
    QElapsedTimer timer;
    for (timer.start(); timer.elapsed() < 10000; QTest::qWait(200)) {
        geometries.clear();
        const QString found = run(
            {"xdotool", "search", "--onlyvisible", "--pid", QString::number(program.processId())});
        for (const QString& window : found.split('\n', Qt::SkipEmptyParts)) {
            const QString shell = run({"xdotool", "getwindowgeometry", "--shell", window});
            QMap<QString, QString> v;
            for (const QString& line : shell.split('\n'))
                v.insert(line.section('=', 0, 0), line.section('=', 1));
            // Without a window manager a window at a monitor's place covers
            // it even when it never asked for full screen; under one it
            // would be framed and placed.
            const bool full =
                run({"xprop", "-id", window, "_NET_WM_STATE"}).contains("_NET_WM_STATE_FULLSCREEN");
            geometries << QStringLiteral("%1x%2+%3+%4 %5")
                              .arg(v["WIDTH"], v["HEIGHT"], v["X"], v["Y"],
                                   full ? "fullscreen" : "window");
        }
        geometries.sort();
        if (geometries == wanted)
            break;
    }
    return geometries;
}

void TestX11Monitors::everyMonitorCoveredAndInputOnAnyEnds_data() {
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QStringList>("input"); // xdotool's arguments
    // One move to the click point, under the eleven that end the show.
    QTest::newRow("/s, click on the black monitor")
        << "/s" << QStringList{"mousemove", "100", "100", "click", "1"};
    QTest::newRow("/a, click on the black monitor")
        << "/a" << QStringList{"mousemove", "100", "100", "click", "1"};
    QTest::newRow("/s, key") << "/s" << QStringList{"key", "space"};
    // Apart enough that a busy machine does not let the server's reports of
    // them arrive together, as one move.
    QStringList moves;
    for (int i = 0; i < 11; ++i)
        moves << "mousemove" << QString::number(100 + 10 * i) << "100"
              << "sleep"
              << "0.2";
    QTest::newRow("/s, eleven moves on the black monitor") << "/s" << moves;
}

void TestX11Monitors::everyMonitorCoveredAndInputOnAnyEnds() {
    QFETCH(QString, mode);
    QFETCH(QStringList, input);
    QFile::remove(m_config.filePath("Quorin/Vemra64/Vemra64.ini"));
    // The pointer on the right-hand monitor: the show goes there.
    run({"xdotool", "mousemove", "900", "300"});
    QProcess program;
    start(program, {mode});
    const QStringList both{"640x480+0+0 fullscreen", "800x600+640+0 fullscreen"};
    QCOMPARE(windowsOf(program, both), both);
    for (const QString& window :
         run({"xdotool", "search", "--onlyvisible", "--pid", QString::number(program.processId())})
             .split('\n')) {
        const QString title = run({"xprop", "-id", window, "_NET_WM_NAME"});
        QVERIFY2(title.contains("\"Vemra64 for Windows\""), qPrintable(title));
    }
    // The left-hand monitor shows black, not the desktop behind.
    QCOMPARE(m_xvfb.waitForRootPixel(320, 240, "000000", 10000), QStringLiteral("000000"));

    run(QStringList{"xdotool"} + input);
    QVERIFY2(program.waitForFinished(15000), "the program did not end on input");
    QCOMPARE(program.exitCode(), 0);
    const QByteArray ini = readFile(m_config.filePath("Quorin/Vemra64/Vemra64.ini"));
    QVERIFY2(ini.contains("[ImgSaver]\r\n"), ini.constData());
}

void TestX11Monitors::monitorsComingAndGoing() {
    run({"xdotool", "mousemove", "900", "300"});
    QProcess program;
    start(program, {"/s"});
    QCOMPARE(windowsOf(program, {"640x480+0+0 fullscreen", "800x600+640+0 fullscreen"}),
             QStringList({"640x480+0+0 fullscreen", "800x600+640+0 fullscreen"}));

    // Plugged in: covered too.
    setMonitors({"L 640x480+0+0", "R 800x600+640+0", "B 400x100+0+480"});
    const QStringList three{"400x100+0+480 fullscreen", "640x480+0+0 fullscreen",
                            "800x600+640+0 fullscreen"};
    QCOMPARE(windowsOf(program, three), three);
    // Unplugged: its window goes.
    setMonitors({"L 640x480+0+0", "R 800x600+640+0"});
    QCOMPARE(windowsOf(program, {"640x480+0+0 fullscreen", "800x600+640+0 fullscreen"}),
             QStringList({"640x480+0+0 fullscreen", "800x600+640+0 fullscreen"}));
    // The show's own monitor unplugged: the show moves to the one left.
    setMonitors({"L 640x480+0+0"});
    QCOMPARE(windowsOf(program, {"640x480+0+0 fullscreen"}), QStringList{"640x480+0+0 fullscreen"});
    QCOMPARE(program.state(), QProcess::Running);

    run({"xdotool", "mousemove", "100", "100", "click", "1"});
    QVERIFY2(program.waitForFinished(15000), "the program did not end on input");
    QCOMPARE(program.exitCode(), 0);
}

void TestX11Monitors::windowManagerMovesAWindow_data() {
    QTest::addColumn<QString>("moved"); // the window's place, as windowsOf gives it
    QTest::addColumn<QString>("to");    // xdotool windowmove's X and Y
    QTest::newRow("the show, onto the black monitor") << "640x480+0+0"
                                                      << "700 50";
    QTest::newRow("the black window, onto the show") << "800x600+640+0"
                                                     << "100 50";
}

// A window manager moves one of the windows (a key binding, a script): it
// goes back to its monitor, full screen and still above every other window.
void TestX11Monitors::windowManagerMovesAWindow() {
    QFETCH(QString, moved);
    QFETCH(QString, to);
    // One window manager for the rows: one that has just quit leaves its
    // mark on the screen for the next to be mistaken for it.
    QElapsedTimer timer;
    if (m_openbox.state() == QProcess::NotRunning) {
        m_openbox.setProcessEnvironment(m_xvfb.environment());
        m_openbox.start("openbox", {"--sm-disable"});
        QVERIFY2(m_openbox.waitForStarted(10000),
                 "openbox did not start: run scripts/install-deps");
        for (timer.start();
             timer.elapsed() < 10000 &&
             !run({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}).contains("window id");
             QTest::qWait(100)) {
        }
    }

    run({"xdotool", "mousemove", "100", "100"});
    QProcess program;
    start(program, {"/s"});
    const QStringList both{"640x480+0+0 fullscreen", "800x600+640+0 fullscreen"};
    QCOMPARE(windowsOf(program, both), both);
    const QStringList windows =
        run({"xdotool", "search", "--onlyvisible", "--pid", QString::number(program.processId())})
            .split('\n');
    QString window;
    for (const QString& w : windows) {
        const QString shell = run({"xdotool", "getwindowgeometry", "--shell", w});
        if (shell.contains("X=" + moved.section('+', 1, 1) + "\n"))
            window = w;
    }
    QVERIFY2(!window.isEmpty(), qPrintable(windows.join(' ')));
    // Once the window manager has moved it (the program may put it back
    // before a look catches it elsewhere), it must be back.
    const QString before = run({"xdotool", "getwindowgeometry", window});
    run(QStringList{"xdotool", "windowmove", window} + to.split(' '));
    for (timer.start();
         timer.elapsed() < 2000 && run({"xdotool", "getwindowgeometry", window}) == before;
         QTest::qWait(20)) {
    }
    QCOMPARE(windowsOf(program, both), both);
    for (const QString& w : windows) {
        const QString state = run({"xprop", "-id", w, "_NET_WM_STATE"});
        QVERIFY2(state.contains("_NET_WM_STATE_ABOVE"), qPrintable(state));
    }
    program.terminate();
    QVERIFY(program.waitForFinished(15000));
}

QTEST_GUILESS_MAIN(TestX11Monitors)
#include "tst_x11_monitors.moc"
