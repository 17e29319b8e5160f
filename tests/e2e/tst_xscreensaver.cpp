// The program as one of XScreenSaver's screen savers, with the real daemon
// on a private X server, run as an unprivileged user (XScreenSaver refuses
// to run its savers as root).
#include "support/Files.h"
#include "support/XvfbServer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

// Takes the program through one full cycle under the daemon. initTestCase builds a home with the
// program, its picture and its settings and starts the daemon there, the single test activates and
// deactivates the saver, and cleanupTestCase ends the daemon. They share the members below, so a
// test added here meets the same running daemon.
class TestXScreenSaver : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void activateShowsPicturesDeactivateEnds();

private:
    // A command as the unprivileged user, with the private home and display.
    QStringList asUser(const QStringList& command) const;
    int runAsUser(const QStringList& command);
    QString screenPixel(int x, int y);
    bool hackRunning();

    XvfbServer m_xvfb;
    QTemporaryDir m_dir;
    QString m_home;
    QString m_hack;
    // Declared last, so destroyed first: QProcess kills and waits for a process still running,
    // which then ends before m_dir and m_xvfb are destroyed.
    QProcess m_daemon;
};

// Builds the command from the inside out: env sets the variables for the command, and for a root
// test setpriv goes in front, so that env and the command both run as nobody.
QStringList TestXScreenSaver::asUser(const QStringList& command) const {
    QStringList args{"env", "HOME=" + m_home, "XDG_CONFIG_HOME=" + m_home + "/.config",
                     "DISPLAY=" + m_xvfb.display(), "QT_QPA_PLATFORM=xcb"};
    if (::geteuid() == 0)
        args = QStringList{"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"} + args;
    return args + command;
}

// Gives the exit code, or -1 for a command that did not start or took over ten seconds. The second
// wait collects the killed process before p goes out of scope.
int TestXScreenSaver::runAsUser(const QStringList& command) {
    const QStringList full = asUser(command);
    QProcess p;
    p.start(full.first(), full.mid(1));
    if (!p.waitForFinished(10000)) {
        p.kill();
        p.waitForFinished();
        return -1;
    }
    return p.exitCode();
}

// A helper that printed nothing gives an empty string, which a polling caller takes as not yet the
// colour it waits for.
QString TestXScreenSaver::screenPixel(int x, int y) {
    QProcess p;
    p.setProcessEnvironment(m_xvfb.environment());
    p.start(qEnvironmentVariable("VEMRA_HOST_WINDOW"),
            {"--root-pixel", QString::number(x), QString::number(y)});
    p.waitForFinished(5000);
    return QString::fromLatin1(p.readAllStandardOutput().trimmed());
}

// pgrep -f looks for the path in whole command lines and exits with 0 on a match. The path lies in
// this test's own folder, so a program started from elsewhere does not count.
bool TestXScreenSaver::hackRunning() {
    QProcess p;
    p.start("pgrep", {"-f", m_hack});
    p.waitForFinished(5000);
    return p.exitCode() == 0;
}

void TestXScreenSaver::initTestCase() {
    QVERIFY2(!QStandardPaths::findExecutable("xscreensaver").isEmpty(),
             "xscreensaver missing: run scripts/install-deps");
    if (::geteuid() == 0)
        QVERIFY2(!QStandardPaths::findExecutable("setpriv").isEmpty(), "setpriv missing");
    QString error;
    QVERIFY2(m_xvfb.start("640x480x24", &error, true), qPrintable(error));

    // A home the unprivileged user owns, holding a copy of the program (the
    // build folder may not be open to that user), a red picture and the lists.
    QVERIFY(QFile::setPermissions(m_dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                    QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                                    QFileDevice::ExeOther | QFileDevice::ReadGroup |
                                                    QFileDevice::ExeGroup));
    m_home = m_dir.filePath("home");
    const QString settings =
        m_home + "/.config/Quorin/" + QFileInfo(qEnvironmentVariable("VEMRA_PROGRAM")).fileName();
    QVERIFY(QDir().mkpath(settings));
    m_hack = m_home + "/" + QFileInfo(qEnvironmentVariable("VEMRA_PROGRAM")).fileName();
    QVERIFY(QFile::copy(qEnvironmentVariable("VEMRA_PROGRAM"), m_hack));
    // 64 x 48 has the shape of the 640 x 480 screen, so a fitted picture is enlarged ten times and
    // reaches every edge.
    QImage red(64, 48, QImage::Format_RGB32);
    red.fill(Qt::red);
    QVERIFY(red.save(m_home + "/red.png"));
    writeFile(settings + "/ImgSlst1.lst", QFile::encodeName(m_home + "/red.png") + "\r\n");
    // There is no [Parm1] section here, which lets the test tell at the end that the program has
    // written the file itself.
    writeFile(settings + "/" + QFileInfo(m_hack).fileName() + ".ini",
              "[ImgSaver]\r\npostion=2\r\njikan=1\r\n");
    // The user's XScreenSaver settings: our program is the one saver, used at once.
    writeFile(m_home + "/.xscreensaver",
              "timeout: 0:30:00\nlock: False\nfade: False\nunfade: False\nsplash: False\n"
              "dpmsEnabled: False\nmode: one\nselected: 0\nprograms: \\\n  \"Slideshow\" " +
                  QFile::encodeName(m_hack) + " -root \\n\\\n\n");
    // Must come after the last file is written: a root test creates them all as root's, and the
    // saver has to rewrite its settings as nobody.
    if (::geteuid() == 0) {
        const passwd* nobody = ::getpwnam("nobody");
        QVERIFY(nobody);
        QProcess chown;
        chown.start("chown", {"-R", QStringLiteral("%1:%2").arg(nobody->pw_uid).arg(nobody->pw_gid),
                              m_home});
        QVERIFY(chown.waitForFinished(10000) && chown.exitCode() == 0);
    }

    const QStringList daemon = asUser({"xscreensaver", "-no-splash"});
    m_daemon.start(daemon.first(), daemon.mid(1));
    QVERIFY(m_daemon.waitForStarted(5000));
}

void TestXScreenSaver::cleanupTestCase() {
    runAsUser({"xscreensaver-command", "-exit"});
    if (!m_daemon.waitForFinished(5000))
        m_daemon.kill();
}

void TestXScreenSaver::activateShowsPicturesDeactivateEnds() {
    // The daemon answers once it is up.
    QElapsedTimer timer;
    timer.start();
    while (runAsUser({"xscreensaver-command", "-activate"}) != 0 && timer.elapsed() < 15000)
        QTest::qWait(200);
    QVERIFY2(timer.elapsed() < 15000, "xscreensaver did not answer");

    // The screen shows the picture, fitted to the whole screen.
    QString pixel;
    for (timer.restart(); timer.elapsed() < 15000; QTest::qWait(200)) {
        pixel = screenPixel(320, 240);
        if (pixel == "ff0000")
            break;
    }
    QCOMPARE(pixel, QStringLiteral("ff0000"));
    QVERIFY(hackRunning());

    QCOMPARE(runAsUser({"xscreensaver-command", "-deactivate"}), 0);
    // The saver may outlive the command for a moment, so it is polled. The settings file is read
    // after that, when the process can no longer be writing it.
    for (timer.restart(); hackRunning() && timer.elapsed() < 10000;)
        QTest::qWait(100);
    QVERIFY2(!hackRunning(), "the show outlived the deactivation");
    const QString name = QFileInfo(m_hack).fileName();
    QVERIFY(readFile(m_home + "/.config/Quorin/" + name + "/" + name + ".ini").contains("[Parm1]"));
}

QTEST_GUILESS_MAIN(TestXScreenSaver)
#include "tst_xscreensaver.moc"
