/*
 * Checks how the dialog's settings pass between a DialogSettings value and the [ImgSaver] section
 * of an ini file. Most cases write a file into a temporary folder, run it through
 * readDialogSettings and writeDialogSettings, then inspect the result as parsed values or as raw
 * bytes. The raw checks matter because key order and line endings are part of what is pinned, and
 * a parsed lookup would hide both. The cases share no state, so each can run alone.
 */
#include "settings/DialogSettings.h"
#include "support/Files.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace vemra;

// Qt Test finds the cases through the private slots, and calls readThenWrite once for each row
// that readThenWrite_data adds.
class TestDialogSettings : public QObject {
    Q_OBJECT

private slots:
    void newFileKeyOrder();
    void readThenWrite_data();
    void readThenWrite();
    void defaultsDifferFromTheShow();
    void workFolderComesLast();
};

// A first save into no file lists the dialog's keys in its own order.
void TestDialogSettings::newFileKeyOrder() {
    // The folder and its contents are removed when this object leaves scope, so it must outlive
    // every use of path.
    QTemporaryDir dir;
    const QString path = dir.filePath("Vemra64.ini");
    QVERIFY(writeDialogSettings(path, DialogSettings{}));
    QStringList keys;
    for (const QByteArray& line : readFile(path).split('\n')) {
        const qsizetype eq = line.indexOf('=');
        // Keeps only key=value lines: the section header and blank lines give -1, and a line
        // starting with '=' gives 0.
        if (eq > 0)
            keys << QString::fromUtf8(line.left(eq));
    }
    QStringList expected{"order", "postion", "howtosel", "StartImage", "jikan"};
    for (int i = 1; i <= 13; ++i)
        expected << QStringLiteral("effect%1").arg(i);
    expected << QStringList{
        "LastFolder", "DispImgSize", "sorted",    "fDispFname",    "fUseBGM",   "fBGMRandam",
        "ChgMode",    "fMouseCheck", "KoukaRitu", "fUseRandTbl",   "fKeyCheck", "fKoujyun",
        "SortType",   "speed",       "fDispSize", "fDispFullPath", "fNowTime",  "FontName",
        "FontSize",   "FontColor",   "FontStyle", "fAutoRotate"};
    // Comparing whole lists fails on a missing, extra or moved key. WorkFolder is not among them,
    // so a first save must not write it.
    QCOMPARE(keys, expected);
    const IniFile ini = IniFile::load(path);
    // The fallback of 0 differs from the expected 1, so a missing key cannot pass.
    QCOMPARE(ini.readInteger("ImgSaver", "ChgMode", 0), 1);
    QCOMPARE(ini.readString("ImgSaver", "FontName", {}), QStringLiteral("ＭＳ ゴシック"));
}

// A stored value, what the dialog holds after reading it, and what it writes back.
void TestDialogSettings::readThenWrite_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("written");
    // An out-of-range share moves to the nearer limit: 5 becomes 10 and 95 becomes 90.
    QTest::newRow("share below range") << "KoukaRitu"
                                       << "5"
                                       << "10";
    QTest::newRow("share above range") << "KoukaRitu"
                                       << "95"
                                       << "90";
    // Hexadecimal is accepted on reading but decimal is written: 0x63 is 6 * 16 + 3 = 99, which is
    // still in range.
    QTest::newRow("interval in range") << "jikan"
                                       << "0x63"
                                       << "99";
    // Unlike the share, a bad interval is replaced by 5, not pulled to the nearest limit: 100
    // gives 5, not 99.
    QTest::newRow("interval too long") << "jikan"
                                       << "100"
                                       << "5";
    QTest::newRow("interval negative") << "jikan"
                                       << "-1"
                                       << "5";
    QTest::newRow("flag any non-zero is ticked") << "fDispFname"
                                                 << "7"
                                                 << "1";
    QTest::newRow("photos as stored") << "fAutoRotate"
                                      << "0"
                                      << "0";
    QTest::newRow("photos upright, any non-zero") << "fAutoRotate"
                                                  << "-3"
                                                  << "1";
    QTest::newRow("effect off") << "effect4"
                                << "0"
                                << "0";
    QTest::newRow("carried speed") << "speed"
                                   << "40"
                                   << "40";
    // A tick box would turn 9 into 1, as fDispFname does with 7, so this key has to travel as a
    // plain number.
    QTest::newRow("carried random table, not an on/off box") << "fUseRandTbl"
                                                             << "9"
                                                             << "9";
    // This key is not in the list the dialog writes, so it survives only if saving leaves unknown
    // keys in place.
    QTest::newRow("the show's caption place left alone") << "DispPosistion"
                                                         << "2"
                                                         << "2";
    QTest::newRow("carried last folder") << "LastFolder"
                                         << "/photos/2024"
                                         << "/photos/2024";
    QTest::newRow("ChgMode kept as the file has it") << "ChgMode"
                                                     << "3"
                                                     << "3";
    QTest::newRow("style bold") << "FontStyle"
                                << "2"
                                << "2";
    // What a style means is the dialog's and the caption's to decide.
    QTest::newRow("style 7 carried as stored") << "FontStyle"
                                               << "7"
                                               << "7";
    QTest::newRow("radio index out of range kept for the control") << "order"
                                                                   << "4"
                                                                   << "4";
}

void TestDialogSettings::readThenWrite() {
    QFETCH(QString, key);
    QFETCH(QString, stored);
    QFETCH(QString, written);
    QTemporaryDir dir;
    const QString path = dir.filePath("Vemra64.ini");
    // Besides the key under test, the file holds WorkFolder and a second section, which the save
    // must leave intact.
    writeFile(path,
              QStringLiteral("[ImgSaver]\r\n%1=%2\r\nWorkFolder=/w\r\n[Parm1]\r\nJpgQuality=70\r\n")
                  .arg(key, stored)
                  .toUtf8());
    const DialogSettings d = readDialogSettings(IniFile::load(path));
    QVERIFY(writeDialogSettings(path, d));
    const IniFile after = IniFile::load(path);
    // The fallback text matches no row's expected value, so a dropped key shows up as a failure.
    QCOMPARE(after.readString("ImgSaver", key, "<missing>"), written);
    QCOMPARE(after.readString("ImgSaver", "WorkFolder", {}), QStringLiteral("/w"));
    QCOMPARE(after.readInteger("Parm1", "JpgQuality", 0), 70);
}

void TestDialogSettings::defaultsDifferFromTheShow() {
    // An empty IniFile has no keys, so every value checked on d is a reading default.
    const DialogSettings d = readDialogSettings(IniFile());
    QCOMPARE(d.FontStyle, 0);
    QCOMPARE(ScreenSaverSettings{}.FontStyle, 1);
    QCOMPARE(d.postion, 1);
    QCOMPARE(d.fNowTime, 1);
    QCOMPARE(d.fUseRandTbl, 1);
    QCOMPARE(d.fAutoRotate, 1);
    QCOMPARE(ScreenSaverSettings{}.fAutoRotate, 1);
    for (bool e : d.effect)
        QVERIFY(e);
}

void TestDialogSettings::workFolderComesLast() {
    QTemporaryDir dir;
    const QString path = dir.filePath("Vemra64.ini");
    QVERIFY(writeDialogSettings(path, DialogSettings{}));
    QVERIFY(SaveWorkFolder(path, "/data/pictures"));
    // The match runs to the end of the file, so it also pins the CRLF endings and the blank line
    // after the section.
    QVERIFY(readFile(path).endsWith(
        "FontStyle=0\r\nfAutoRotate=1\r\nWorkFolder=/data/pictures\r\n\r\n"));

    // A file written before the photo switch existed: OK adds the switch
    // before WorkFolder, which stays last.
    writeFile(path, readFile(path).replace("fAutoRotate=1\r\n", ""));
    // With the key gone, reading supplies the default of 1, and saving must insert it ahead of the
    // existing WorkFolder, not append it.
    QVERIFY(writeDialogSettings(path, readDialogSettings(IniFile::load(path))));
    const QByteArray upgraded = readFile(path);
    QVERIFY2(upgraded.endsWith("fAutoRotate=1\r\nWorkFolder=/data/pictures\r\n\r\n"),
             upgraded.constData());
    // The ending alone would not reveal a second copy of the key earlier in the file.
    QCOMPARE(upgraded.count("fAutoRotate"), 1);
}

// Runs the cases without a GUI application, so no display is needed. The moc include below it is
// required because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestDialogSettings)
#include "tst_dialogsettings.moc"
