// The show inside another client's window, as XScreenSaver and xsecurelock
// run it: on a private X server, with a window made by a small helper.
#include "support/Files.h"
#include "support/XvfbServer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

namespace {

// The helper's window: its id, and its answers to one command at a time.
class HostWindow {
public:
    // The helper's first line of output is its window id in hexadecimal. False if the helper does
    // not start or print within five seconds each, or if the line does not parse, in which case
    // the id is 0.
    bool start(const QProcessEnvironment& env, const QString& size) {
        m_process.setProcessEnvironment(env);
        m_process.start(qEnvironmentVariable("VEMRA_HOST_WINDOW"), {size});
        if (!m_process.waitForStarted(5000) || !m_process.waitForReadyRead(5000))
            return false;
        bool ok = false;
        m_id = QString::fromLatin1(m_process.readLine().trimmed()).toULong(&ok, 16);
        return ok;
    }
    unsigned long id() const { return m_id; }
    // One line out, one line back. Answers carry no mark of their question and are matched by
    // order alone, so each must be read before the next command is sent. Empty if nothing comes
    // within five seconds.
    QString ask(const QString& command) {
        m_process.write(command.toLatin1() + "\n");
        if (!m_process.waitForReadyRead(5000))
            return {};
        return QString::fromLatin1(m_process.readLine().trimmed());
    }
    // Asks until the answer is `expected` or ten seconds pass; the last answer.
    QString waitFor(const QString& command, const QString& expected) {
        // The last answer is returned even when it is the wrong one, so that the caller's QCOMPARE
        // reports what was really there. The clock is read only before each question, so the last
        // one can run past the ten seconds.
        QElapsedTimer timer;
        timer.start();
        QString answer;
        while (timer.elapsed() < 10000) {
            answer = ask(command);
            if (answer == expected)
                break;
            QTest::qWait(100);
        }
        return answer;
    }
    // The end of its input tells the helper to finish; one that is still running three seconds
    // later is killed, also when a failed check leaves the test early.
    ~HostWindow() {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(3000))
            m_process.kill();
    }

private:
    QProcess m_process;
    unsigned long m_id = 0;
};

} // namespace

class TestX11Host : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    // Qt Test runs this before each test function and each data row, so every run starts with the
    // list in place and with settings that no earlier show has written back.
    void init();
    void showsInTheHostsWindow_data();
    void showsInTheHostsWindow();
    void refusesWhatIsNoWindow_data();
    void refusesWhatIsNoWindow();
    void emptyListIsWrittenInTheWindow();
    void fullScreenWithoutAHostWindow();

private:
    void startProgram(QProcess& program, const QStringList& args,
                      const QByteArray& environmentWindow = {});
    QString iniPath() const { return m_config.filePath("Quorin/Vemra64/Vemra64.ini"); }

    // One server serves all the tests; each test starts its own program and, where it needs one,
    // its own host window on it.
    XvfbServer m_xvfb;
    QTemporaryDir m_config;
    QString m_program;
};

void TestX11Host::initTestCase() {
    m_program = qEnvironmentVariable("VEMRA_PROGRAM");
    QVERIFY2(QFileInfo(m_program).isExecutable(), "VEMRA_PROGRAM must name the built program");
    QString error;
    QVERIFY2(m_xvfb.start("1024x768x24", &error), qPrintable(error));
}

void TestX11Host::init() {
    // One red picture, fitted, shown again every second.
    const QDir folder(m_config.filePath("Quorin/Vemra64"));
    QVERIFY(folder.mkpath("."));
    // 64x48 has the same 4:3 shape as the 320x240 host window (5 times) and the 1024x768 screen
    // (16 times), so the fitted picture leaves no black border in either.
    QImage red(64, 48, QImage::Format_RGB32);
    red.fill(Qt::red);
    QVERIFY(red.save(folder.filePath("red.png")));
    writeFile(folder.filePath("ImgSlst1.lst"),
              QFile::encodeName(folder.filePath("red.png")) + "\r\n");
    QByteArray settings = "[ImgSaver]\r\npostion=2\r\njikan=1\r\n";
    // With every effect at 0 the picture is drawn whole at once, so a pixel looked at is never
    // caught halfway through a transition.
    for (int e = 1; e <= 13; ++e)
        settings += QStringLiteral("effect%1=0\r\n").arg(e).toUtf8();
    writeFile(iniPath(), settings);
}

void TestX11Host::startProgram(QProcess& program, const QStringList& args,
                               const QByteArray& environmentWindow) {
    QProcessEnvironment env = m_xvfb.environment();
    env.insert("XDG_CONFIG_HOME", m_config.path());
    // Without an id the variable is not set here, so "-root" alone takes the full-screen path.
    if (!environmentWindow.isEmpty())
        env.insert("XSCREENSAVER_WINDOW", QString::fromLatin1(environmentWindow));
    program.setProcessEnvironment(env);
    program.start(m_program, args);
    QVERIFY(program.waitForStarted(5000));
}

void TestX11Host::showsInTheHostsWindow_data() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("ending");
    QTest::newRow("-root --window-id, window destroyed") << "option"
                                                         << "destroy";
    QTest::newRow("XSCREENSAVER_WINDOW in hex, SIGTERM") << "hex"
                                                         << "sigterm";
    QTest::newRow("XSCREENSAVER_WINDOW in decimal, SIGINT") << "decimal"
                                                            << "sigint";
    QTest::newRow("-window-id, SIGTERM") << "switch"
                                         << "sigterm";
}

void TestX11Host::showsInTheHostsWindow() {
    QFETCH(QString, how);
    QFETCH(QString, ending);
    HostWindow host;
    QVERIFY(host.start(m_xvfb.environment(), "320x240"));
    const QString hex = QStringLiteral("0x%1").arg(host.id(), 0, 16);
    // Declared after the host, so destroyed before it: when a check fails, QProcess kills the show
    // while the host's window is still there.
    QProcess program;
    // Upper-case digits behind a lower-case prefix, for example 0x20000a becoming 0x20000A, so the
    // option is tried with the other spelling of hexadecimal than the rows below.
    if (how == "option")
        startProgram(program, {"-root", "--window-id", hex.toUpper().replace("0X", "0x")});
    else if (how == "hex")
        startProgram(program, {"-root"}, hex.toLatin1());
    else if (how == "decimal")
        startProgram(program, {"-root"}, QByteArray::number(qulonglong(host.id())));
    else
        startProgram(program, {"-window-id", hex});

    // The picture fills the host's window.
    QCOMPARE(host.waitFor("pixel 160 120", "ff0000"), QStringLiteral("ff0000"));
    // One question is enough here: the red pixel has already shown that the show's window is up.
    QCOMPARE(host.ask("child"), QStringLiteral("320x240"));
    // Input does not end a hosted show.
    QCOMPARE(program.state(), QProcess::Running);

    if (how == "option") {
        // The show follows the window's size: 400x200 fits the picture at 267x200.
        QCOMPARE(host.ask("resize 400 200"), QStringLiteral("ok"));
        // The helper's "ok" speaks for the host's window only; the show follows in its own time,
        // so its size is polled.
        QCOMPARE(host.waitFor("child", "400x200"), QStringLiteral("400x200"));
        // Beyond the old width and inside the picture placed anew (67 to 333).
        QCOMPARE(host.waitFor("pixel 330 100", "ff0000"), QStringLiteral("ff0000"));
        // This point was red at 320x240 and now lies left of the picture, so black proves that the
        // old picture was cleared away.
        QCOMPARE(host.ask("pixel 20 100"), QStringLiteral("000000"));
    }

    // The section is absent while the show runs, so finding it after the end proves that the
    // ending wrote it.
    QVERIFY(!readFile(iniPath()).contains("[Parm1]"));
    if (ending == "destroy")
        QCOMPARE(host.ask("destroy"), QStringLiteral("ok"));
    else
        ::kill(pid_t(program.processId()), ending == "sigint" ? SIGINT : SIGTERM);
    QVERIFY2(program.waitForFinished(10000), "the show did not end");
    // A process killed by an unhandled signal would give CrashExit, so this also shows that
    // SIGTERM and SIGINT are caught and lead to an orderly close.
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
    // Ended as by any close: the settings were written back.
    const QByteArray saved = readFile(iniPath());
    QVERIFY2(saved.contains("[Parm1]") && saved.contains("postion=2"), saved.constData());
}

void TestX11Host::refusesWhatIsNoWindow_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("environment");
    QTest::addColumn<QByteArray>("message");
    // "12abc" would be good hexadecimal if the 0x were not required; the row pins down that it is
    // refused, not guessed at.
    QTest::newRow("junk id") << QStringList{"--window-id", "12abc"} << QByteArray()
                             << QByteArray("is not a window id");
    QTest::newRow("missing id") << QStringList{"-window-id"} << QByteArray()
                                << QByteArray("needs a window id");
    QTest::newRow("bad environment")
        << QStringList{"-root"} << QByteArray("screen") << QByteArray("XSCREENSAVER_WINDOW");
    // Well formed, so it passes the parsing and fails only when the window itself is looked for.
    QTest::newRow("no such window") << QStringList{"-root", "--window-id", "0x7ffffff"}
                                    << QByteArray() << QByteArray("there is no window 0x7ffffff");
}

void TestX11Host::refusesWhatIsNoWindow() {
    QFETCH(QStringList, args);
    QFETCH(QByteArray, environment);
    QFETCH(QByteArray, message);
    QProcess program;
    startProgram(program, args, environment);
    QVERIFY(program.waitForFinished(10000));
    const QByteArray err = program.readAllStandardError();
    QVERIFY2(err.contains(message), err.constData());
    // A host that started it logs the failure only from its status.
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 1);
    // Nothing ran, so nothing was written back.
    QVERIFY(!readFile(iniPath()).contains("[Parm1]"));
}

void TestX11Host::emptyListIsWrittenInTheWindow() {
    // init() has just written the list, so the removal must succeed; the next init() puts it back.
    QVERIFY(QFile::remove(m_config.filePath("Quorin/Vemra64/ImgSlst1.lst")));
    HostWindow host;
    QVERIFY(host.start(m_xvfb.environment(), "320x240"));
    QProcess program;
    startProgram(program, {"-root", "--window-id", QString::number(host.id())});
    // No box waits for an answer: the window is black with the warning in it.
    QCOMPARE(host.waitFor("pixel 2 2", "000000"), QStringLiteral("000000"));
    // Looks along two rows, 16 pixels above and 14 below the middle (y 104 and 134), from x 40 to
    // 279. The first pixel that is not black counts as text and ends the search.
    bool text = false;
    for (int x = 40; x < 280 && !text; ++x)
        text = host.ask(QStringLiteral("pixel %1 %2").arg(x).arg(120 - 16)) != "000000" ||
               host.ask(QStringLiteral("pixel %1 %2").arg(x).arg(120 + 14)) != "000000";
    QVERIFY2(text, "no warning text in the window");
    ::kill(pid_t(program.processId()), SIGTERM);
    QVERIFY(program.waitForFinished(10000));
    QCOMPARE(program.exitCode(), 0);
}

void TestX11Host::fullScreenWithoutAHostWindow() {
    QProcess program;
    startProgram(program, {"-root"});
    // Each call runs the helper afresh to print the colour at the centre of the 1024x768 screen;
    // no host window is made, as one would cover the show.
    const auto screenPixel = [&] {
        QProcess p;
        p.setProcessEnvironment(m_xvfb.environment());
        p.start(qEnvironmentVariable("VEMRA_HOST_WINDOW"), {"--root-pixel", "512", "384"});
        p.waitForFinished(5000);
        return QString::fromLatin1(p.readAllStandardOutput().trimmed());
    };
    QElapsedTimer timer;
    QString pixel;
    // The pause sits in the loop's step, so it also follows the successful look, before the
    // condition ends the loop.
    for (timer.start(); timer.elapsed() < 10000 && pixel != "ff0000"; QTest::qWait(100))
        pixel = screenPixel();
    QCOMPARE(pixel, QStringLiteral("ff0000"));
    // With no host window there is no host to end the show: it is the show of
    // /s, and a click ends it as it ends that one.
    QProcess click;
    click.setProcessEnvironment(m_xvfb.environment());
    click.start("xdotool", {"mousemove", "500", "380", "click", "1"});
    QVERIFY(click.waitForFinished(5000));
    QVERIFY2(program.waitForFinished(10000), "a click did not end the show");
    QCOMPARE(program.exitCode(), 0);
    // init() wrote no such section, so the click led to the same close, with settings saved, as
    // the signals do.
    QVERIFY(readFile(iniPath()).contains("[Parm1]"));
}

// No GUI application is needed: QImage works without one, and the test looks at the screen only
// through the helper's answers.
QTEST_GUILESS_MAIN(TestX11Host)
#include "tst_x11_host.moc"
