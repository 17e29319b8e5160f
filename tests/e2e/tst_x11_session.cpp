// The program on a real X server: it covers the screen, ends on input the way
// a user gives it, and leaves its settings file behind.
#include "settings/IniFile.h"
#include "support/Files.h"
#include "support/XvfbServer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

class TestX11Session : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void endsOnInputAndSaves_data();
    void endsOnInputAndSaves();
    void settingsDialogConfirmedWithEnter();
    void windowTitlesAreTheCaptions_data();
    void windowTitlesAreTheCaptions();
    void modeFromTheArgumentAsTyped_data();
    void modeFromTheArgumentAsTyped();
    void renamedLinkHasItsOwnSettings();
    void signalWhileTheWarningWaits();
    void signalWhileStartingUp_data();
    void signalWhileStartingUp();
    void closeKeepsBytesOfUntouchedKeys();
    void dropOnWorkingFolderBox_data();
    void dropOnWorkingFolderBox();
    void dropOnPictureListTellsLetterCaseApart();

private:
    QString run(const QStringList& command, int timeoutMs = 15000);
    QProcessEnvironment xEnvironment() const;
    // A settings folder under `config` whose list holds one picture.
    static void listOnePicture(const QTemporaryDir& config, const QString& program = "Vemra64");
    // The visible windows of `program`'s process, waiting for the first.
    QStringList visibleWindows(const QProcess& program);
    // Where the settings dialog's picture page starts on the screen, with the
    // dialog's window in `dialog`.
    QPoint pageOrigin(QString* dialog);
    // Drags `files` from a file manager offering `offered` ("copy", "move,copy"
    // ...) to `target` with the pointer and drops them there; the action the
    // drop was answered with, or what went wrong.
    QString drag(const QString& offered, const QStringList& files, QPoint target);
    // Starts the program (or `path`) on the server with the settings under `config`.
    void start(QProcess& program, const QTemporaryDir& config, const QStringList& arguments,
               const QString& path = {});

    XvfbServer m_xvfb;
    QString m_program;
};

void TestX11Session::initTestCase() {
    m_program = qEnvironmentVariable("VEMRA_PROGRAM");
    QVERIFY2(QFileInfo(m_program).isExecutable(), "VEMRA_PROGRAM must name the built program");
    QVERIFY2(!QStandardPaths::findExecutable("xdotool").isEmpty(),
             "xdotool missing: run scripts/install-deps");
    QString error;
    QVERIFY2(m_xvfb.start("1280x1024x24", &error), qPrintable(error));
}

QProcessEnvironment TestX11Session::xEnvironment() const {
    return m_xvfb.environment();
}

QString TestX11Session::run(const QStringList& command, int timeoutMs) {
    QProcess p;
    p.setProcessEnvironment(xEnvironment());
    p.start(command.first(), command.mid(1));
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
        return {};
    }
    return QString::fromLocal8Bit(p.readAllStandardOutput()).trimmed();
}

void TestX11Session::listOnePicture(const QTemporaryDir& config, const QString& program) {
    ::listOnePicture(config.filePath("picture.png"), config.filePath("Quorin/" + program));
}

void TestX11Session::start(QProcess& program, const QTemporaryDir& config,
                           const QStringList& arguments, const QString& path) {
    QProcessEnvironment env = xEnvironment();
    env.insert("XDG_CONFIG_HOME", config.path());
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.start(path.isEmpty() ? m_program : path, arguments);
}

QStringList TestX11Session::visibleWindows(const QProcess& program) {
    const QString found = run({"xdotool", "search", "--sync", "--onlyvisible", "--pid",
                               QString::number(program.processId())});
    return found.isEmpty() ? QStringList() : found.split('\n');
}

void TestX11Session::endsOnInputAndSaves_data() {
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QStringList>("input"); // xdotool's arguments, or "signal" and its name
    // The pointer's way to the click point is one move, under the eleven that end the show.
    QTest::newRow("/a ended by a click")
        << "/a" << QStringList{"mousemove", "200", "200", "click", "1"};
    QTest::newRow("/s ended by a key") << "/s" << QStringList{"key", "space"};
    // kill, Ctrl+C in a terminal, the end of a session: closed as by the user.
    QTest::newRow("/s ended by SIGTERM") << "/s" << QStringList{"signal", "TERM"};
    QTest::newRow("/s ended by SIGINT") << "/s" << QStringList{"signal", "INT"};
    QTest::newRow("/a ended by SIGHUP") << "/a" << QStringList{"signal", "HUP"};
}

void TestX11Session::endsOnInputAndSaves() {
    QFETCH(QString, mode);
    QFETCH(QStringList, input);
    QTemporaryDir config;
    // One picture in the list, so the show has something to show.
    listOnePicture(config);
    QProcess program;
    start(program, config, {mode});
    QVERIFY(program.waitForStarted(10000));

    const QString window =
        run({"xdotool", "search", "--sync", "--onlyvisible", "--name", "^Vemra64 for Windows$"});
    QVERIFY2(!window.isEmpty(), "the program's window did not appear");
    const QString geometry = run({"xdotool", "getwindowgeometry", window.split('\n').first()});
    QVERIFY2(geometry.contains("Geometry: 1280x1024"), qPrintable(geometry));
    QVERIFY(program.state() == QProcess::Running);

    if (input.first() == "signal")
        run({"kill", "-" + input.last(), QString::number(program.processId())});
    else
        run(QStringList{"xdotool"} + input);
    QVERIFY2(program.waitForFinished(15000), "the program did not end on input");
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);

    const QByteArray text = readFile(config.filePath("Quorin/Vemra64/Vemra64.ini"));
    const qsizetype parm1 = text.indexOf("[Parm1]\r\nDispSize=0\r\nJpgQuality=90\r\n");
    const qsizetype capParm = text.indexOf("[CapParm]\r\nfDirection=0\r\n");
    const qsizetype imgSaver = text.indexOf("[ImgSaver]\r\nChgMode=1\r\n");
    QVERIFY2(parm1 == 0 && parm1 < capParm && capParm < imgSaver, text.constData());
    QVERIFY(text.contains("SaveWidth=1280\r\nSaveHeight=1024\r\n"));
}

void TestX11Session::settingsDialogConfirmedWithEnter() {
    QTemporaryDir config;
    QProcess program;
    start(program, config, {});
    QVERIFY(program.waitForStarted(10000));
    const QString window =
        run({"xdotool", "search", "--sync", "--onlyvisible", "--name", "スライドショーの設定"});
    QVERIFY2(!window.isEmpty(), "the settings dialog did not appear");
    run({"xdotool", "windowfocus", "--sync", window.split('\n').first()});
    run({"xdotool", "key", "Return"});
    QVERIFY2(program.waitForFinished(15000), "Enter did not close the dialog");
    QCOMPARE(program.exitCode(), 0);
    const QString folder = config.filePath("Quorin/Vemra64");
    const IniFile ini = IniFile::load(folder + "/Vemra64.ini");
    QCOMPARE(ini.readString("ImgSaver", "WorkFolder", {}), folder);
    QCOMPARE(ini.readInteger("ImgSaver", "jikan", 0), 5);
    for (const char* list : {"ImgSlst1.lst", "ImgSlst2.lst", "ImgSlst3.lst"}) {
        const QFileInfo info(folder + "/" + list);
        QVERIFY2(info.exists(), list);
        QCOMPARE(info.size(), 0);
    }
}

void TestX11Session::windowTitlesAreTheCaptions_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("picture");
    QTest::addColumn<QString>("caption");
    QTest::newRow("settings dialog")
        << QStringList() << true << QStringLiteral("スライドショーの設定");
    QTest::newRow("main window") << QStringList{"/a"} << true
                                 << QStringLiteral("Vemra64 for Windows");
    QTest::newRow("warning box") << QStringList{"/s"} << false << QStringLiteral("警告");
}

void TestX11Session::windowTitlesAreTheCaptions() {
    // What the window manager shows: the title property on the X server.
    QFETCH(QStringList, arguments);
    QFETCH(bool, picture);
    QFETCH(QString, caption);
    QTemporaryDir config;
    if (picture)
        listOnePicture(config);
    QProcess program;
    start(program, config, arguments);
    QVERIFY(program.waitForStarted(10000));
    const QStringList windows = visibleWindows(program);
    QVERIFY2(!windows.isEmpty(), "no window appeared");
    for (const QString& window : windows) {
        const QString title = run({"xprop", "-id", window, "_NET_WM_NAME", "WM_NAME"});
        QVERIFY2(
            title.contains(QStringLiteral("_NET_WM_NAME(UTF8_STRING) = \"%1\"\n").arg(caption)),
            qPrintable(title));
    }
    program.kill();
    program.waitForFinished();
}

void TestX11Session::modeFromTheArgumentAsTyped_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("shows");
    // Qt takes its own options out of the arguments; the first word the user
    // typed still decides: "-p..." ends at once, "-s..." shows the pictures.
    QTest::newRow("-platform xcb ends at once") << QStringList{"-platform", "xcb"} << false;
    QTest::newRow("-style fusion is the show") << QStringList{"-style", "fusion"} << true;
    // Only the hosts' own words start a host mode: this is an unknown letter.
    QTest::newRow("/random opens the settings") << QStringList{"/random"} << true;
}

void TestX11Session::modeFromTheArgumentAsTyped() {
    QFETCH(QStringList, arguments);
    QFETCH(bool, shows);
    QTemporaryDir config;
    listOnePicture(config);
    QProcess program;
    start(program, config, arguments);
    QVERIFY(program.waitForStarted(10000));
    if (!shows) {
        QVERIFY2(program.waitForFinished(10000), "the program did not end at once");
        QCOMPARE(program.exitCode(), 0);
        QVERIFY(!QFile::exists(config.filePath("Quorin/Vemra64/Vemra64.ini")));
        return;
    }
    const QStringList windows = visibleWindows(program);
    QCOMPARE(windows.size(), 1);
    const QString title = run({"xprop", "-id", windows.first(), "_NET_WM_NAME"});
    if (arguments.first() == "/random") {
        QVERIFY2(title.contains("スライドショーの設定"), qPrintable(title));
        // A dialog, ended from the keyboard like any other.
        run({"xdotool", "windowfocus", "--sync", windows.first()});
        run({"xdotool", "key", "Escape"});
    } else {
        QVERIFY2(title.contains("Vemra64 for Windows"), qPrintable(title));
        run({"xdotool", "mousemove", "100", "100", "click", "1"});
    }
    QVERIFY2(program.waitForFinished(15000), "the program did not end on input");
    QCOMPARE(program.exitCode(), 0);
}

void TestX11Session::renamedLinkHasItsOwnSettings() {
    QTemporaryDir config;
    listOnePicture(config, "MySaver");
    const QString link = config.filePath("MySaver");
    QVERIFY(QFile::link(m_program, link));
    QProcess program;
    start(program, config, {"/s"}, link);
    QVERIFY(program.waitForStarted(10000));
    QVERIFY2(!visibleWindows(program).isEmpty(), "the show did not start: its list was not found");
    run({"xdotool", "mousemove", "100", "100", "click", "1"});
    QVERIFY(program.waitForFinished(15000));
    QVERIFY(QFile::exists(config.filePath("Quorin/MySaver/MySaver.ini")));
    QVERIFY(!QFile::exists(config.filePath("Quorin/Vemra64")));
}

void TestX11Session::signalWhileTheWarningWaits() {
    // No pictures: the show warns in a box before it starts. A system close
    // then still ends the program, box and all, and writes the settings back.
    QTemporaryDir config;
    QProcess program;
    start(program, config, {"/s"});
    QVERIFY(program.waitForStarted(10000));
    const QStringList windows = visibleWindows(program);
    QCOMPARE(windows.size(), 1);
    QVERIFY(run({"xprop", "-id", windows.first(), "_NET_WM_NAME"}).contains("警告"));
    run({"kill", "-TERM", QString::number(program.processId())});
    QVERIFY2(program.waitForFinished(10000), "the program outlived the signal");
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
    QVERIFY(readFile(config.filePath("Quorin/Vemra64/Vemra64.ini")).contains("[Parm1]"));
}

void TestX11Session::signalWhileStartingUp_data() {
    QTest::addColumn<bool>("serverAnswers");
    QTest::newRow("server answers at once") << true;
    QTest::newRow("server never answers") << false;
}

void TestX11Session::signalWhileStartingUp() {
    // A host may end its saver before the saver has even reached the X
    // server. When the start-up goes on at once, the signal still closes the
    // show, settings written; a start-up stuck for longer than a second ends
    // by the signal itself, without the close.
    QFETCH(bool, serverAnswers);
    QTemporaryDir config;
    listOnePicture(config);
    QVERIFY(m_xvfb.pause());
    auto resume = qScopeGuard([&] { m_xvfb.resume(); });
    QProcess program;
    start(program, config, {"/s"});
    QVERIFY(program.waitForStarted(10000));
    // The X platform plugin is loaded inside the application's start-up,
    // which now waits for the stopped server.
    const QString maps = QStringLiteral("/proc/%1/maps").arg(program.processId());
    QElapsedTimer timer;
    for (timer.start(); timer.elapsed() < 15000 && !readFile(maps).contains("libqxcb");)
        QTest::qWait(20);
    QVERIFY2(readFile(maps).contains("libqxcb"), "the program never reached its X start-up");
    QCOMPARE(::kill(pid_t(program.processId()), SIGTERM), 0);
    const QString ini = config.filePath("Quorin/Vemra64/Vemra64.ini");
    if (serverAnswers) {
        resume.dismiss();
        m_xvfb.resume();
        QVERIFY2(program.state() == QProcess::NotRunning || program.waitForFinished(15000),
                 "the program outlived the signal");
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
        QVERIFY(readFile(ini).contains("[Parm1]"));
    } else {
        // A second of grace; five allow for a loaded machine.
        QVERIFY2(program.state() == QProcess::NotRunning || program.waitForFinished(5000),
                 "the program waited for its server past the signal");
        QCOMPARE(program.exitStatus(), QProcess::CrashExit);
        QVERIFY(!readFile(ini).contains("[Parm1]"));
    }
}

// The slideshow's close rewrites the settings file: a file with a byte-order
// mark, bytes that are not UTF-8, and a working folder whose name ends in an
// ideographic space keeps every line it did not mean to change.
void TestX11Session::closeKeepsBytesOfUntouchedKeys() {
    QTemporaryDir config;
    const QString folder = config.filePath("Quorin/Vemra64");
    QVERIFY(QDir().mkpath(folder));
    const QByteArray kept =
        "\xEF\xBB\xBF[ImgSaver]\r\nWorkFolder=/pics/写真　\r\nMine=\x83\x65\xFF\xC3(\r\n";
    const QString ini = folder + "/Vemra64.ini";
    writeFile(ini, kept + "\r\n[Other]\r\n\tkeep =\xC2\xA0x\xE3\x80\x80\r\n");
    QProcess program;
    start(program, config, {"/a"});
    QVERIFY(program.waitForStarted(10000));
    const QString window =
        run({"xdotool", "search", "--sync", "--onlyvisible", "--name", "^Vemra64 for Windows$"});
    QVERIFY2(!window.isEmpty(), "the program's window did not appear");
    run({"xdotool", "mousemove", "300", "300", "click", "1"});
    QVERIFY2(program.waitForFinished(15000), "the program did not end on a click");
    const QByteArray after = readFile(ini);
    QVERIFY2(after.startsWith(kept), after.toHex(' ').constData());
    QVERIFY2(after.contains("[Other]\r\nkeep=\xC2\xA0x\xE3\x80\x80\r\n"),
             after.toHex(' ').constData());
    QVERIFY(after.contains("[Parm1]\r\nDispSize=0\r\n"));
}

// A file dragged from a file manager onto the working-folder box of the
// settings dialog, by the pointer on a real X server. The box takes the
// file's folder and the lists that folder holds, the drag is answered as a
// copy, and OK stores that folder, its lists as they were. A source that
// offers only a move is refused.
void TestX11Session::dropOnWorkingFolderBox_data() {
    QTest::addColumn<QString>("offered");
    QTest::addColumn<QString>("answer");
    QTest::newRow("move proposed, copy offered") << "move,copy"
                                                 << "copy";
    QTest::newRow("move only") << "move"
                               << "ignore";
}

void TestX11Session::dropOnWorkingFolderBox() {
    QFETCH(QString, offered);
    QFETCH(QString, answer);
    QTemporaryDir config, pictures;
    const QString photo = pictures.filePath("photo.png");
    QImage picture(8, 8, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    QVERIFY(picture.save(photo));
    const QString settings = config.filePath("Quorin/Vemra64");
    QVERIFY(QDir().mkpath(settings));
    const QByteArray held = "/b/1.jpg\r\n/b/2.jpg\r\n";
    writeFile(pictures.filePath("ImgSlst1.lst"), held);
    writeFile(settings + "/ImgSlst1.lst", "/a/old.jpg\r\n");
    QProcess program;
    start(program, config, {});
    QVERIFY(program.waitForStarted(10000));
    QString dialog;
    const QPoint page = pageOrigin(&dialog);
    QVERIFY2(!dialog.isEmpty(), "the settings dialog did not appear");
    // The middle of the working-folder box, which lies at 81, 214 (280 x 20).
    QCOMPARE(drag(offered, {photo}, page + QPoint(81 + 140, 214 + 10)), answer);
    QVERIFY(QFile::exists(photo));

    run({"xdotool", "windowfocus", "--sync", dialog});
    run({"xdotool", "key", "Return"});
    QVERIFY2(program.waitForFinished(15000), "Enter did not close the dialog");
    const QString workFolder = answer == "copy" ? pictures.path() : settings;
    QCOMPARE(IniFile::load(settings + "/Vemra64.ini").readString("ImgSaver", "WorkFolder", {}),
             workFolder);
    QCOMPARE(readFile(pictures.filePath("ImgSlst1.lst")), held);
    QCOMPARE(readFile(settings + "/ImgSlst1.lst"), QByteArray("/a/old.jpg\r\n"));
}

// Pictures dragged from a file manager onto the picture list: a name that
// differs from a listed one only in letter case is another file and joins
// the list; the listed one is not listed twice.
void TestX11Session::dropOnPictureListTellsLetterCaseApart() {
    QTemporaryDir config, pictures;
    QImage picture(8, 8, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    const QString lower = pictures.filePath("red.png"), mixed = pictures.filePath("Red.Png");
    QVERIFY(picture.save(lower, "PNG"));
    QVERIFY(picture.save(mixed, "PNG"));
    QVERIFY2(QFileInfo(lower).size() > 0 &&
                 QDir(pictures.path()).entryList(QDir::Files).size() == 2,
             "the test folder must tell letter case apart");
    const QString settings = config.filePath("Quorin/Vemra64");
    QVERIFY(QDir().mkpath(settings));
    writeFile(settings + "/ImgSlst1.lst", QFile::encodeName(lower) + "\r\n");
    QProcess program;
    start(program, config, {});
    QVERIFY(program.waitForStarted(10000));
    QString dialog;
    const QPoint page = pageOrigin(&dialog);
    QVERIFY2(!dialog.isEmpty(), "the settings dialog did not appear");
    // The middle of the picture list, which lies at 7, 44 (313 x 154).
    QCOMPARE(drag("copy", {mixed, lower}, page + QPoint(7 + 156, 44 + 77)), QString("copy"));

    run({"xdotool", "windowfocus", "--sync", dialog});
    run({"xdotool", "key", "Return"});
    QVERIFY2(program.waitForFinished(15000), "Enter did not close the dialog");
    QCOMPARE(readFile(settings + "/ImgSlst1.lst"),
             QFile::encodeName(lower) + "\r\n" + QFile::encodeName(mixed) + "\r\n");
}

QPoint TestX11Session::pageOrigin(QString* dialog) {
    *dialog =
        run({"xdotool", "search", "--sync", "--onlyvisible", "--name", "スライドショーの設定"})
            .split('\n')
            .first();
    const QString geometry = run({"xdotool", "getwindowgeometry", "--shell", *dialog});
    const QRegularExpressionMatch x = QRegularExpression("X=(\\d+)").match(geometry);
    const QRegularExpressionMatch y = QRegularExpression("Y=(\\d+)").match(geometry);
    // The picture page starts 25 pixels down, below the page tabs.
    const int tabs = 25;
    return {x.captured(1).toInt(), y.captured(1).toInt() + tabs};
}

QString TestX11Session::drag(const QString& offered, const QStringList& files, QPoint target) {
    const QString dragSource = qEnvironmentVariable("VEMRA_DRAG_SOURCE");
    if (!QFileInfo(dragSource).isExecutable())
        return QStringLiteral("VEMRA_DRAG_SOURCE must name the drag source");
    QProcess source;
    source.setProcessEnvironment(xEnvironment());
    source.start(dragSource, QStringList{offered} + files);
    if (!source.waitForStarted(10000) ||
        run({"xdotool", "search", "--sync", "--onlyvisible", "--name", "^drag source$"}).isEmpty())
        return QStringLiteral("the drag source did not start");
    // Pressed on the source, carried over half the way, held still over the
    // target and moved a pixel there, as a hand does.
    const QString tx = QString::number(target.x()), ty = QString::number(target.y());
    const QString mx = QString::number(target.x() / 2), my = QString::number(target.y() / 2);
    run({"xdotool",   "mousemove",
         "--sync",    "30",
         "30",        "mousedown",
         "1",         "sleep",
         "0.3",       "mousemove",
         mx,          my,
         "sleep",     "0.3",
         "mousemove", tx,
         ty,          "sleep",
         "0.5",       "mousemove",
         tx,          QString::number(target.y() + 1),
         "sleep",     "0.5",
         "mouseup",   "1"});
    if (!source.waitForFinished(15000))
        return QStringLiteral("the drag did not end");
    return QString::fromLatin1(source.readAllStandardOutput()).trimmed();
}

QTEST_GUILESS_MAIN(TestX11Session)
#include "tst_x11_session.moc"
