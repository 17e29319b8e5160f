// The Debian package: what it holds, and, where the test may install it, that
// the installed program runs.
#include "support/Files.h"
#include "support/XvfbServer.h"
#include "tools/AudioWriter.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

namespace {

// Builds a Debian package with CPack into a temporary folder, checks what it holds and, as root,
// installs it and runs the program on a virtual X display. initTestCase() goes first and leaves
// the package's path and the program's name in m_deb and m_program, which both tests read.
// contents() unpacks the package without installing it, while installedProgramRuns() changes the
// system's packages and purges its own when it ends. The packaging tools go through runTool(),
// which merges their error output into the returned text so that a failed check can print it.
QString runTool(const QString& program, const QStringList& args, int* exitCode = nullptr,
                int timeoutMs = 120000) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
    }
    // A tool ended by a signal, as one killed at the timeout is, has no exit code of its own; -1
    // makes a caller that compares with 0 see a failure.
    if (exitCode)
        *exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return QString::fromUtf8(p.readAll());
}

QString fileText(const QString& path) {
    return QString::fromUtf8(readFile(path));
}

} // namespace

class TestPackage : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void contents();
    void installedProgramRuns();

private:
    // Holds the package and its unpacked tree, and removes both when the test object goes.
    QTemporaryDir m_dir;
    QString m_deb;
    QString m_program;
};

void TestPackage::initTestCase() {
    // Just the file name is kept: every path inside the package is built from it, and the build's
    // own binary is not run here.
    m_program = QFileInfo(qEnvironmentVariable("VEMRA_PROGRAM")).fileName();
    int status = 0;
    const QString out = runTool(
        qEnvironmentVariable("VEMRA_CPACK"),
        {"-G", "DEB", "--config", qEnvironmentVariable("VEMRA_CPACK_CONFIG"), "-B", m_dir.path()},
        &status);
    QVERIFY2(status == 0, qPrintable(out));
    // The folder starts empty, so the one .deb found is from this run. entryList() gives bare
    // names, hence filePath() below.
    const QStringList debs = QDir(m_dir.path()).entryList({"*.deb"});
    QCOMPARE(debs.size(), 1);
    m_deb = m_dir.filePath(debs.first());
}

void TestPackage::contents() {
    int status = 0;
    const QString listing = runTool("dpkg-deb", {"--contents", m_deb}, &status);
    QCOMPARE(status, 0);
    QStringList files;
    // Folders end in a slash in the listing and are left out; of each other line the last field,
    // the path, is kept.
    for (const QString& line : listing.split('\n', Qt::SkipEmptyParts))
        if (!line.endsWith('/'))
            files << line.section(' ', -1);
    const QString icon = m_program.toLower();
    // The whole list is compared in order, so a file too many fails as surely as one missing.
    QCOMPARE(files, (QStringList{"./usr/bin/" + m_program,
                                 "./usr/lib/" + m_program + "/" + m_program + "-sound.so",
                                 "./usr/share/applications/" + icon + ".desktop",
                                 "./usr/share/icons/hicolor/scalable/apps/" + icon + ".svg",
                                 "./usr/share/man/man6/" + m_program + ".6",
                                 "./usr/share/xscreensaver/config/" + m_program + ".xml"}));

    const QString root = m_dir.filePath("root");
    runTool("dpkg-deb", {"-x", m_deb, root}, &status);
    QCOMPARE(status, 0);
    // The menu entry opens the settings dialog under its own title.
    const QString desktop = fileText(root + "/usr/share/applications/" + icon + ".desktop");
    // The newlines on both sides make each match a complete line: a GenericName= entry cannot pass
    // for Name=.
    QVERIFY2(desktop.contains("\nName=スライドショーの設定\n") &&
                 desktop.contains("\nExec=" + m_program + " /c\n") &&
                 desktop.contains("\nIcon=" + icon + "\n"),
             qPrintable(desktop));
    // XScreenSaver runs the program in its window with the root switch.
    const QString xml = fileText(root + "/usr/share/xscreensaver/config/" + m_program + ".xml");
    QVERIFY2(xml.contains("<screensaver name=\"" + m_program + "\"") &&
                 xml.contains("<command arg=\"-root\"/>"),
             qPrintable(xml));
    // The manual page formats and names the host switches.
    if (!QStandardPaths::findExecutable("man").isEmpty()) {
        // With -l, man formats the given file instead of looking a page up, so an installed copy
        // cannot stand in for the unpacked one.
        const QString page =
            runTool("man", {"-l", root + "/usr/share/man/man6/" + m_program + ".6"}, &status);
        QCOMPARE(status, 0);
        QVERIFY2(page.contains("-root") && page.contains("XSCREENSAVER_WINDOW"), qPrintable(page));
    }
    const QString info = runTool("dpkg-deb", {"--field", m_deb, "Depends"});
    // A substring match, since a name in the field may carry a version condition.
    for (const char* package :
         {"libqt6multimedia6", "qt6-image-formats-plugins", "libheif1", "fonts-ipafont-gothic",
          "fonts-ipafont-mincho", "qt6-translations-l10n", "qt6-wayland"})
        QVERIFY2(info.contains(QLatin1String(package)), qPrintable(info));
}

void TestPackage::installedProgramRuns() {
    if (::geteuid() != 0)
        QSKIP("installing a package needs root");
    const QString package = m_program.toLower();
    int status = 0;
    // Only an installed package is left alone: one removed before (its record
    // kept by dpkg) is installed and removed again.
    if (runTool("dpkg-query", {"-W", "-f", "${Status}", package}).endsWith(" installed"))
        QSKIP("the package is already installed here; leaving it alone");
    const QString installed = runTool("dpkg", {"-i", m_deb}, &status);
    QVERIFY2(status == 0, qPrintable(installed));
    // A failed check returns from the function, so the purge hangs on a guard. Declared before the
    // server and the processes, it is destroyed after them, when the program no longer runs.
    const auto removeAgain = qScopeGuard([&] { runTool("dpkg", {"--purge", package}); });

    XvfbServer xvfb;
    QString error;
    QVERIFY2(xvfb.start("800x600x24", &error), qPrintable(error));
    QTemporaryDir config;
    QProcessEnvironment env = xvfb.environment();
    // Keeps root's own settings out of the test, and means that the settings file checked below
    // was written by this run.
    env.insert("XDG_CONFIG_HOME", config.path());
    QProcess program;
    program.setProcessEnvironment(env);
    program.start("/usr/bin/" + m_program, {"/a"});
    QVERIFY(program.waitForStarted(5000));
    // Click once the window is there; a click before it maps goes nowhere.
    QProcess xdotool;
    xdotool.setProcessEnvironment(env);
    for (int i = 0; i < 100 && program.state() == QProcess::Running; ++i) {
        // The middle of the 800x600 screen.
        xdotool.start("xdotool", {"mousemove", "400", "300", "click", "1"});
        xdotool.waitForFinished(5000);
        if (program.waitForFinished(100))
            break;
    }
    QCOMPARE(program.state(), QProcess::NotRunning);
    QCOMPARE(program.exitCode(), 0);
    QVERIFY(QFile::exists(config.filePath("Quorin/" + m_program + "/" + m_program + ".ini")));

    // The show finds its sound module where the package put it once music plays.
    const QString folder = config.filePath("Quorin/" + m_program);
    listOnePicture(config.filePath("picture.png"), folder);
    writeFile(config.filePath("tune.wav"), makeTuneWav(3000));
    writeFile(folder + "/ImgSlst3.lst", QFile::encodeName(config.filePath("tune.wav")) + "\r\n");
    // Replaces the settings the first run wrote, so it has to come after that run has ended. At 90
    // seconds a picture, the first one outlasts the wait of about ten seconds below.
    writeFile(folder + "/" + m_program + ".ini",
              "[ImgSaver]\r\njikan=90\r\nfUseBGM=1\r\nWorkFolder=" + QFile::encodeName(folder) +
                  "\r\n");
    QProcess show;
    show.setProcessEnvironment(env);
    show.start("/usr/bin/" + m_program, {"/s"});
    QVERIFY(show.waitForStarted(5000));
    const QByteArray module =
        "/usr/lib/" + m_program.toUtf8() + "/" + m_program.toUtf8() + "-sound.so";
    QByteArray maps;
    // The module is mapped only some time after the start, so the process's list of mapped files
    // is read again every 100 ms.
    for (int i = 0; i < 100 && !maps.contains(module); ++i) {
        QTest::qWait(100);
        maps = readFile(QStringLiteral("/proc/%1/maps").arg(show.processId()));
    }
    // Ended before the result is checked, so a missing module does not leave the show running; the
    // last map read is kept for the message.
    show.terminate();
    QVERIFY(show.waitForFinished(10000));
    QVERIFY2(maps.contains(module), maps.constData());
}

QTEST_GUILESS_MAIN(TestPackage)
#include "tst_package.moc"
