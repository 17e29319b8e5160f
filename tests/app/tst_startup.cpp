/*
 * Checks what a start of the program leads to: which mode the first argument picks, which host
 * window a show draws in, what building the main form does, and which starts are held to one per
 * display. The mode, window and display tests call plain functions with values from tables, while
 * the form tests build a real TVemraMainForm and look at what its constructor left behind. They
 * share the settings file and the application's termination flag, so init puts both back before a
 * test or table row runs.
 */
#include "app/SingleShow.h"
#include "app/Vemra32Main.h"
#include "platform/Application.h"
#include "settings/SettingsStore.h"
#include "slideshow/ModeDecision.h"
#include "support/Files.h"

#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QScreen>
#include <QTimer>
#include <QtTest>

// The tables keep their cells in QVariants, so the enum has to be known to the meta-type system
// before addColumn and QFETCH use it. The macro must stand outside any namespace.
Q_DECLARE_METATYPE(vemra::StartMode)

class TestStartup : public QObject {
    Q_OBJECT

private slots:
    void init();
    void modeDecision_data();
    void modeDecision();
    void hostWindow_data();
    void hostWindow();
    void constructionByMode_data();
    void constructionByMode();
    void settingsReadAtConstruction();
    void oneShowPerDisplay_data();
    void oneShowPerDisplay();
};

void TestStartup::init() {
    // The flag outlives a single form. Without the reset, the "/p" row of constructionByMode would
    // leave it set, and the "/a" row after it expects it clear.
    platform::resetApplicationTermination();
    // A file that is already missing is fine, so the result is ignored. constructionByMode checks
    // that no file exists afterwards, which a file left by settingsReadAtConstruction or an
    // earlier run would spoil.
    QFile::remove(BuildIniPath());
}

void TestStartup::modeDecision_data() {
    QTest::addColumn<QString>("argument");
    QTest::addColumn<vemra::StartMode>("mode");
    QTest::newRow("no argument") << "" << vemra::StartMode::Configuration;
    QTest::newRow("/c") << "/c" << vemra::StartMode::Configuration;
    // Text after the letter does not change the mode: "/c:1234" decides as "/c", and "/s:123" and
    // "/screensaver" both decide as "/s".
    QTest::newRow("/c with window number") << "/c:1234" << vemra::StartMode::Configuration;
    QTest::newRow("-f") << "-f" << vemra::StartMode::Configuration;
    QTest::newRow("/p with window number") << "/p 1234" << vemra::StartMode::Preview;
    QTest::newRow("-P upper case") << "-P" << vemra::StartMode::Preview;
    QTest::newRow("/a") << "/a" << vemra::StartMode::None;
    QTest::newRow("-v") << "-v" << vemra::StartMode::None;
    QTest::newRow("/V") << "/V" << vemra::StartMode::None;
    QTest::newRow("/s") << "/s" << vemra::StartMode::Slideshow;
    QTest::newRow("/S") << "/S" << vemra::StartMode::Slideshow;
    QTest::newRow("-S") << "-S" << vemra::StartMode::Slideshow;
    QTest::newRow("/s:123") << "/s:123" << vemra::StartMode::Slideshow;
    QTest::newRow("/screensaver") << "/screensaver" << vemra::StartMode::Slideshow;
    // From here to the full-width row and the backslash, nothing forms a known switch: a prefix
    // with no letter, a letter with no prefix, a second slash where the letter belongs. All of
    // them fall back to the settings dialog.
    QTest::newRow("lone slash") << "/" << vemra::StartMode::Configuration;
    QTest::newRow("letter without prefix") << "s" << vemra::StartMode::Configuration;
    QTest::newRow("double slash") << "//s" << vemra::StartMode::Configuration;
    QTest::newRow("unknown /x") << "/x" << vemra::StartMode::Configuration;
    QTest::newRow("unknown -q") << "-q" << vemra::StartMode::Configuration;
    // The full-width letter is a different character from "s", so folding character widths before
    // the comparison would break this row.
    QTest::newRow("full-width s") << "/ｓ" << vemra::StartMode::Configuration;
    QTest::newRow("backslash") << "\\s" << vemra::StartMode::Configuration;
    QTest::newRow("-root") << "-root" << vemra::StartMode::HostRoot;
    QTest::newRow("-window-id") << "-window-id" << vemra::StartMode::HostWindow;
    QTest::newRow("--root as XScreenSaver 6 passes it") << "--root" << vemra::StartMode::HostRoot;
    QTest::newRow("--window-id") << "--window-id" << vemra::StartMode::HostWindow;
    // Only the hosts' own words: anything else beginning with r or w is an
    // unknown letter, and an unknown letter opens the settings dialog.
    QTest::newRow("/r") << "/r" << vemra::StartMode::Configuration;
    QTest::newRow("/R") << "/R" << vemra::StartMode::Configuration;
    QTest::newRow("/random") << "/random" << vemra::StartMode::Configuration;
    QTest::newRow("-r") << "-r" << vemra::StartMode::Configuration;
    QTest::newRow("/w") << "/w" << vemra::StartMode::Configuration;
    // The number appears only in the row's name. On a command line it would be a separate
    // argument, and decideMode is given just the first one.
    QTest::newRow("-w 123") << "-w" << vemra::StartMode::Configuration;
    // Single letters match in either case, as "-P" and "/S" show, but the hosts' words match only
    // in lower case and, as the next row shows, only whole.
    QTest::newRow("-ROOT in capitals") << "-ROOT" << vemra::StartMode::Configuration;
    QTest::newRow("-rooted") << "-rooted" << vemra::StartMode::Configuration;
    QTest::newRow("other double-dash words") << "--rooted" << vemra::StartMode::Configuration;
}

void TestStartup::hostWindow_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("environment");
    QTest::addColumn<qulonglong>("window"); // 0: none
    QTest::addColumn<bool>("error");
    QTest::newRow("root, nothing given: full screen")
        << QStringList{"-root"} << QByteArray() << 0ull << false;
    QTest::newRow("root, environment hex")
        << QStringList{"-root"} << QByteArray("0x600008") << 0x600008ull << false;
    // 6291464 is 0x600008 in decimal, so this row and the one before name the same window in two
    // notations.
    QTest::newRow("root, environment decimal")
        << QStringList{"-root"} << QByteArray("6291464") << 6291464ull << false;
    QTest::newRow("preview id beats environment") << QStringList{"-root", "--window-id", "0x400D5F"}
                                                  << QByteArray("0x600008") << 0x400D5Full << false;
    QTest::newRow("single-dash option")
        << QStringList{"-root", "-window-id", "77"} << QByteArray() << 77ull << false;
    // Here the switch that picks the mode also carries the id, and its value wins over the 5 in
    // the environment.
    QTest::newRow("window switch")
        << QStringList{"-window-id", "0x1e00003"} << QByteArray("5") << 0x1e00003ull << false;
    QTest::newRow("-window-id decimal")
        << QStringList{"-window-id", "123"} << QByteArray() << 123ull << false;
    QTest::newRow("--root, preview id") << QStringList{"--root", "--window-id", "0x400D5F"}
                                        << QByteArray("1") << 0x400D5Full << false;
    QTest::newRow("--window-id switch")
        << QStringList{"--window-id", "0x400D5F"} << QByteArray() << 0x400D5Full << false;
    // A switch with its id missing is an error. It must not be taken for the first row's case,
    // where no window was asked for and the show fills the screen.
    QTest::newRow("-window-id without id")
        << QStringList{"-window-id"} << QByteArray() << 0ull << true;
    QTest::newRow("option without id")
        << QStringList{"-root", "--window-id"} << QByteArray() << 0ull << true;
    // The whole text has to be a number; reading the leading 12 and dropping the rest would pick a
    // window nobody named.
    QTest::newRow("trailing junk")
        << QStringList{"--window-id", "12abc"} << QByteArray() << 0ull << true;
    QTest::newRow("negative") << QStringList{"--window-id", "-5"} << QByteArray() << 0ull << true;
    QTest::newRow("zero") << QStringList{"--window-id", "0"} << QByteArray() << 0ull << true;
    // This is 2 to the power 32, the first value that does not fit. Cut to 32 bits it would turn
    // into 0.
    QTest::newRow("beyond 32 bits")
        << QStringList{"--window-id", "0x100000000"} << QByteArray() << 0ull << true;
    // An unreadable environment value is reported, not treated as absent, which would give a
    // full-screen show instead.
    QTest::newRow("bad environment")
        << QStringList{"-root"} << QByteArray("window") << 0ull << true;
}

void TestStartup::hostWindow() {
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, environment);
    QFETCH(qulonglong, window);
    QFETCH(bool, error);
    const vemra::HostWindowChoice choice =
        vemra::chooseHostWindow(vemra::decideMode(arguments.value(0)), arguments, environment);
    // A missing window becomes 0 to match the table. The cast is there because QCOMPARE wants the
    // same type on both sides.
    QCOMPARE(qulonglong(choice.window.value_or(0)), window);
    QCOMPARE(!choice.error.isEmpty(), error);
}

void TestStartup::modeDecision() {
    QFETCH(QString, argument);
    QFETCH(vemra::StartMode, mode);
    QCOMPARE(vemra::decideMode(argument), mode);
}

void TestStartup::constructionByMode_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("dialog"); // the title of the modal box that comes up, if any
    QTest::addColumn<bool>("terminated");
    QTest::addColumn<bool>("visible");
    const QString settings = QStringLiteral("スライドショーの設定");
    QTest::newRow("no argument") << QStringList() << settings << true << false;
    QTest::newRow("/c") << QStringList{"/c", "extra"} << settings << true << false;
    QTest::newRow("/p") << QStringList{"/p", "1234"} << QString() << true << false;
    // This mode neither shows the form nor ends the application from the constructor, unlike the
    // dialog and preview rows above.
    QTest::newRow("/a") << QStringList{"/a"} << QString() << false << false;
    QTest::newRow("-v") << QStringList{"-v"} << QString() << false << false;
    // No pictures are listed: the show warns, then runs black.
    QTest::newRow("/s") << QStringList{"/s"} << QStringLiteral("警告") << false << true;
}

void TestStartup::constructionByMode() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, dialog);
    QFETCH(bool, terminated);
    QFETCH(bool, visible);

    // Answers a modal box as a user would, if one comes up.
    QString dialogTitle;
    // Declared after dialogTitle, so it is destroyed first and its lambda never holds a reference
    // to a dead string.
    QTimer answer;
    answer.setInterval(10);
    connect(&answer, &QTimer::timeout, [&] {
        // The cast gives null when no modal widget is up or when it is not a dialog, and that tick
        // then does nothing.
        if (auto* modal = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
            dialogTitle = modal->windowTitle();
            modal->reject();
        }
    });
    // Has to run before the form is built: the constructor opens the box itself and stays inside
    // it until the box closes. The box's own event loop delivers the ticks, and without them the
    // test would hang there.
    answer.start();

    TVemraMainForm form(arguments);
    answer.stop();

    QCOMPARE(dialogTitle, dialog);
    QCOMPARE(platform::applicationTerminated(), terminated);
    QCOMPARE(form.isVisible(), visible);
    QCOMPARE(form.cursor().shape(), Qt::BlankCursor);
    QCOMPARE(IniPath, BuildIniPath());
    // The configuration and preview modes end without the close query, so
    // they write nothing.
    QVERIFY(!QFile::exists(IniPath));
    if (visible) {
        QVERIFY(form.windowFlags() & Qt::WindowStaysOnTopHint);
        QVERIFY(form.windowFlags() & Qt::FramelessWindowHint);
        QVERIFY(form.isFullScreen());
        QCOMPARE(form.geometry(), QGuiApplication::primaryScreen()->geometry());
        QCOMPARE(form.fBusy, 0);
        QCOMPARE(form.windowTitle(), QStringLiteral("Vemra64 for Windows"));
    }
}

void TestStartup::settingsReadAtConstruction() {
    // Written before the form exists, since the constructor is what reads it. The "/a" used below
    // brings up no box, so no timer is needed to answer one.
    writeFile(
        BuildIniPath(),
        "[ImgSaver]\r\njikan=9\r\nFontName=DejaVu Sans\r\nFontSize=14\r\nFontColor=$FF8000\r\n");

    TVemraMainForm form({"/a"});
    QCOMPARE(form.ScreenSaverSettings.jikan, 9);
    // The file above has no FontStyle entry, so this is the value used when the key is absent.
    QCOMPARE(form.ScreenSaverSettings.FontStyle, 1);
    QCOMPARE(form.CanvasFont.family(), QStringLiteral("DejaVu Sans"));
    // A point is 1/72 inch: 14 * 96 / 72 = 18.67, rounded to 19.
    QCOMPARE(form.CanvasFont.pixelSize(), 19); // 14 points at 96 pixels per inch
    // 0x00BBGGRR: blue FF, green 80, red 00.
    QCOMPARE(form.CanvasFontColor, QColor(0x00, 0x80, 0xFF));
    // Also absent from the file; the width comes from the primary screen.
    QCOMPARE(form.CarriedSettings.SaveWidth, QGuiApplication::primaryScreen()->size().width());
    QCOMPARE(form.ImgList.size(), 0);
    QCOMPARE(form.MouseMoveCount, 0);
}

// Which starts are limited to one per display, and which display that is:
// the screens of one X display are one display; a host's window is not.
void TestStartup::oneShowPerDisplay_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("limited");
    QTest::addColumn<QString>("platform");
    QTest::addColumn<QString>("display");
    QTest::addColumn<QString>("key");
    QTest::newRow("/s on :0") << QStringList{"/s"} << true << "xcb"
                              << ":0"
                              << "x11-:0";
    // The screen number after the dot is dropped, so ":0.1" gets the same key as ":0" and the two
    // starts count as one display.
    QTest::newRow("-S on a second screen") << QStringList{"-S"} << true << "xcb"
                                           << ":0.1"
                                           << "x11-:0";
    // "unix:0.0" is another spelling of the local display :0, so both the host part and the screen
    // number go.
    QTest::newRow("-root without a window") << QStringList{"-root"} << true << "xcb"
                                            << "unix:0.0"
                                            << "x11-:0";
    // Not limited, yet the key is still worked out: a real host name stays in it and only ".0" is
    // removed.
    QTest::newRow("-root in XScreenSaver's window")
        << QStringList{"-root", "-window-id", "0x400007"} << false << "xcb"
        << "host:10.0"
        << "x11-host:10";
    QTest::newRow("-window-id") << QStringList{"-window-id", "0x400007"} << false << "xcb"
                                << ":1"
                                << "x11-:1";
    QTest::newRow("the dialog") << QStringList{} << false << "wayland"
                                << "wayland-1"
                                << "wayland-wayland-1";
    // A display given as a socket path counts by its last component, here "wl-2".
    QTest::newRow("/s on Wayland") << QStringList{"/s"} << true << "wayland"
                                   << "/run/x/wl-2"
                                   << "wayland-wl-2";
    // A platform that is neither X11 nor Wayland yields an empty key, even though the start itself
    // is of the limited kind.
    QTest::newRow("/s off screen") << QStringList{"/s"} << true << "offscreen"
                                   << ""
                                   << "";
}

void TestStartup::oneShowPerDisplay() {
    QFETCH(QStringList, arguments);
    QFETCH(bool, limited);
    QFETCH(QString, platform);
    QFETCH(QString, display);
    QFETCH(QString, key);
    // An id inherited from the surrounding session could make the plain "-root" row look like a
    // start in a host's window.
    qunsetenv("XSCREENSAVER_WINDOW");
    QCOMPARE(vemra::isFullScreenShow(arguments), limited);
    // The display name of the other window system is filled with a decoy, ":9" or "wayland-9", so
    // a key built from the wrong one fails the comparison.
    QCOMPARE(platform == "wayland" ? vemra::showDisplayKey(platform, ":9", display)
                                   : vemra::showDisplayKey(platform, display, "wayland-9"),
             key);
}

// The form and its dialogs need the GUI application object this macro creates; the guiless variant
// would not provide one.
QTEST_MAIN(TestStartup)
#include "tst_startup.moc"
