/*
 * Tests which mouse and key input closes the screen saver window and what closing writes to the
 * settings file. Each test puts its own settings on disk, builds and shows the window through
 * openWindow, sends it events and then looks at whether it is still visible. Where the settings
 * file matters, it is loaded afresh from disk, and a value that only a close writes shows whether
 * the save took place.
 */
#include "app/Vemra32Main.h"
#include "platform/Application.h"
#include "settings/SettingsStore.h"
#include "support/Files.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMouseEvent>
#include <QtTest>

#include <memory>

class TestExitRules : public QObject {
    Q_OBJECT

private slots:
    void init();
    void mouseMoves_data();
    void mouseMoves();
    void clickAlwaysEnds();
    void keys_data();
    void keys();
    void paintIsBlack();
    void screenSaveRequestSwallowed();
    void closeStillHappensWhenSaveFails();

private:
    std::unique_ptr<TVemraMainForm> openWindow(const QByteArray& imgSaverKeys);
    static void moveMouse(QWidget* w, int times);
};

// Qt Test runs this before every test and every data row, so neither the settings nor the
// termination state carries over from one to the next.
void TestExitRules::init() {
    platform::resetApplicationTermination();
    QFile::remove(BuildIniPath());
}

// The settings must be on disk before the form is built and shown. `imgSaverKeys` holds whole
// lines with their line ends, as they go under the section name unchanged.
std::unique_ptr<TVemraMainForm> TestExitRules::openWindow(const QByteArray& imgSaverKeys) {
    writeFile(BuildIniPath(), "[ImgSaver]\r\n" + imgSaverKeys);
    auto form = std::make_unique<TVemraMainForm>(QStringList{"/a"});
    form->showScreenSaverWindow();
    return form;
}

// The events are sent directly and handled before sendEvent returns, so the window gets exactly
// `times` moves. Each has its own position, starting at x = 10.
void TestExitRules::moveMouse(QWidget* w, int times) {
    for (int i = 0; i < times; ++i) {
        const QPointF pos(10 + i, 10);
        QMouseEvent move(QEvent::MouseMove, pos, w->mapToGlobal(pos), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        QApplication::sendEvent(w, &move);
    }
}

void TestExitRules::mouseMoves_data() {
    QTest::addColumn<QByteArray>("keys");
    QTest::addColumn<int>("moves");
    QTest::addColumn<bool>("closed");
    // Together with the next row this fixes the limit: 10 moves leave the window open, 11 close
    // it.
    QTest::newRow("ten moves are tolerated") << QByteArray() << 10 << false;
    QTest::newRow("the eleventh ends it") << QByteArray() << 11 << true;
    QTest::newRow("fMouseCheck keeps it open") << QByteArray("fMouseCheck=1\r\n") << 50 << false;
    QTest::newRow("fKeyCheck does not affect moves") << QByteArray("fKeyCheck=1\r\n") << 11 << true;
}

void TestExitRules::mouseMoves() {
    QFETCH(QByteArray, keys);
    QFETCH(int, moves);
    QFETCH(bool, closed);
    auto form = openWindow(keys);
    moveMouse(form.get(), moves);
    QCOMPARE(!form->isVisible(), closed);
    // Closing writes the carried sections back; staying open writes nothing.
    QCOMPARE(IniFile::load(IniPath).readInteger("Parm1", "JpgQuality", -1) == 90, closed);
}

void TestExitRules::clickAlwaysEnds() {
    // With both checks on, 20 moves and a key press leave the window open, so the click alone can
    // be what closes it.
    auto form = openWindow("fMouseCheck=1\r\nfKeyCheck=1\r\nChgMode=4\r\njikan=30\r\n");
    moveMouse(form.get(), 20);
    QTest::keyClick(form.get(), Qt::Key_Space);
    QVERIFY(form->isVisible());
    QTest::mouseClick(form.get(), Qt::RightButton, {}, QPoint(5, 5));
    QVERIFY(!form->isVisible());

    // The close wrote back the carried sections and ChgMode, and left the
    // user's own keys alone.
    const IniFile ini = IniFile::load(IniPath);
    // The default 0 differs from the stored 4, so a key lost in the save would show.
    QCOMPARE(ini.readInteger("ImgSaver", "ChgMode", 0), 4);
    QCOMPARE(ini.readInteger("ImgSaver", "jikan", 0), 30);
    QCOMPARE(ini.readInteger("Parm1", "JpgQuality", 0), 90);
    QCOMPARE(ini.readString("CapParm", "SaveBaseFile", {}), QStringLiteral("img"));
}

void TestExitRules::keys_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("fKeyCheck");
    QTest::addColumn<bool>("closed");
    // The modifier, arrow, function and Delete keys leave the window open; the other keys listed
    // end it unless fKeyCheck is set.
    QTest::newRow("Shift") << int(Qt::Key_Shift) << 0 << false;
    QTest::newRow("Control") << int(Qt::Key_Control) << 0 << false;
    QTest::newRow("Left arrow") << int(Qt::Key_Left) << 0 << false;
    QTest::newRow("F1") << int(Qt::Key_F1) << 0 << false;
    QTest::newRow("Delete") << int(Qt::Key_Delete) << 0 << false;
    QTest::newRow("Space") << int(Qt::Key_Space) << 0 << true;
    QTest::newRow("letter") << int(Qt::Key_A) << 0 << true;
    QTest::newRow("digit") << int(Qt::Key_7) << 0 << true;
    QTest::newRow("Escape") << int(Qt::Key_Escape) << 0 << true;
    QTest::newRow("Return") << int(Qt::Key_Return) << 0 << true;
    QTest::newRow("Backspace") << int(Qt::Key_Backspace) << 0 << true;
    QTest::newRow("Space with fKeyCheck") << int(Qt::Key_Space) << 1 << false;
    QTest::newRow("Escape with fKeyCheck") << int(Qt::Key_Escape) << 1 << false;
}

void TestExitRules::keys() {
    QFETCH(int, key);
    QFETCH(int, fKeyCheck);
    QFETCH(bool, closed);
    auto form = openWindow(QByteArray("fKeyCheck=") + QByteArray::number(fKeyCheck) + "\r\n");
    QTest::keyClick(form.get(), Qt::Key(key));
    QCOMPARE(!form->isVisible(), closed);
}

void TestExitRules::paintIsBlack() {
    auto form = openWindow({});
    // Grabbing draws the widget into an image, so nothing lying over the window on the screen can
    // change the result.
    const QImage image = form->grab().toImage();
    QCOMPARE(image.size(), form->size());
    QCOMPARE(image.pixelColor(0, 0), QColor(Qt::black));
    QCOMPARE(image.pixelColor(image.width() / 2, image.height() / 2), QColor(Qt::black));
    QCOMPARE(image.pixelColor(image.width() - 1, image.height() - 1), QColor(Qt::black));
}

void TestExitRules::screenSaveRequestSwallowed() {
    // Only the low four bits are ignored: 0xF14F counts as 0xF140, but 0xF150 and 0x0140 differ in
    // higher bits.
    QVERIFY(IsScreenSaveRequest(0xF140));
    QVERIFY(IsScreenSaveRequest(0xF14F)); // the low four bits are the system's own
    QVERIFY(!IsScreenSaveRequest(0xF060));
    QVERIFY(!IsScreenSaveRequest(0xF150));
    QVERIFY(!IsScreenSaveRequest(0x0140));

    auto form = openWindow({});
    // The low bits are set here too, so the window has to ignore them as the function does.
    SystemCommandEvent screenSave(SystemCommandEvent::kScreenSave | 0x2);
    QVERIFY(QApplication::sendEvent(form.get(), &screenSave));
    QVERIFY(form->isVisible());
    // Either no file or no JpgQuality in it proves that the request did not lead to a close and
    // its save.
    QVERIFY(!QFile::exists(IniPath) ||
            IniFile::load(IniPath).readInteger("Parm1", "JpgQuality", -1) == -1);
}

void TestExitRules::closeStillHappensWhenSaveFails() {
    auto form = openWindow({});
    // Something the store cannot write to stands where the settings file goes.
    QFile::remove(IniPath);
    // A folder with the file's name can't be opened for writing, so the save on closing must fail.
    QVERIFY(QDir().mkpath(IniPath));
    QTest::mouseClick(form.get(), Qt::LeftButton);
    QVERIFY(!form->isVisible());
    // QFile::remove in init does not delete folders, so this one has to go here or it would block
    // the settings of a later test.
    QVERIFY(QDir().rmdir(IniPath));
}

QTEST_MAIN(TestExitRules)
#include "tst_exitrules.moc"
