/*
 * Checks how INI text is parsed, edited and written back in its own encoding, and how settings
 * travel between such a file and two settings structs. Bytes become an IniFile through fromBytes
 * or load, LoadSettings fills both structs from it with defaults and range limits, and SaveOnClose
 * or SaveWorkFolder puts values back into the file at a path. Most checks compare the bytes left
 * on disk, so line ends, key order and the blank line after each section are part of what is
 * tested. The tests that touch files work in temporary folders of their own, but environment
 * variables, signal handlers and process limits are shared by the whole run, so tests changing
 * them must put them back or confine them to a child process.
 */
#include "platform/AtomicFile.h"
#include "platform/Paths.h"
#include "settings/IniFile.h"
#include "settings/SettingsStore.h"

#include "support/Files.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <pwd.h>
#include <unistd.h>

#include <sys/stat.h>

#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>

namespace {

// "ＭＳ ゴシック" in code page 932.
const QByteArray kSjisGothic("\x82\x6c\x82\x72\x20\x83\x53\x83\x56\x83\x62\x83\x4e");

} // namespace

// QtTest runs the private slots in the order declared here. A slot whose name ends in _data is not
// a test: it fills the table for the slot of the same name, which then runs once per row. QFETCH
// finds a column by the variable's name and checks its type, so both must agree with addColumn.
class TestSettingsStore : public QObject {
    Q_OBJECT

private slots:
    void syntaxAndRewrite_data();
    void syntaxAndRewrite();
    void integers_data();
    void integers();
    void encodingsRoundTrip_data();
    void encodingsRoundTrip();
    void shiftJisFileGetsUnrepresentableText();
    void loadDefaultsWithoutFile();
    void loadNormalisesValues_data();
    void loadNormalisesValues();
    void saveOnCloseOnNewFile();
    void saveOnCloseKeepsOtherKeys();
    void closeRewriteKeepsBytes_data();
    void closeRewriteKeepsBytes();
    void saveOnCloseRefusesUnreadableFile_data();
    void saveOnCloseRefusesUnreadableFile();
    void manySectionsDoNotHang();
    void failedWriteKeepsOldFile();
    void settingsFolderAndFallback();
    void workFolderOperations();
};

// Each row: a file as found, the writes a writer makes, the file it leaves.
void TestSettingsStore::syntaxAndRewrite_data() {
    QTest::addColumn<QByteArray>("in");
    QTest::addColumn<QStringList>("writes"); // "section/key=value"
    QTest::addColumn<QByteArray>("out");

    // stray=1 stands before any header and so belongs to no section. The rewrite also adds the
    // blank line that closes a section, which is why the output ends in two line breaks.
    QTest::newRow("comments, blanks and lines before the first section are dropped")
        << QByteArray("stray=1\r\n; note\r\n\r\n[A]\r\n;x=1\r\nk=v\r\n") << QStringList()
        << QByteArray("[A]\r\nk=v\r\n\r\n");
    // Trimming works at the ends of the section name, the key and the value; the space inside
    // "some value" stays.
    QTest::newRow("lines and names are trimmed")
        << QByteArray("  [  Sec  ]  \r\n   key   =   some value   \r\n") << QStringList()
        << QByteArray("[Sec]\r\nkey=some value\r\n\r\n");
    // An ideographic or no-break space is part of a name; only spaces, tabs
    // and the line end are trimmed.
    QTest::newRow("only spaces and tabs are trimmed")
        << QByteArray("\t[ImgSaver]\t\r\n\tWorkFolder \t= \t/pics/写真　\t \r\n"
                      "\xC2\xA0Key=\xC2\xA0v\xC2\xA0\r\n\xE3\x80\x80\r\n")
        << QStringList()
        << QByteArray("[ImgSaver]\r\nWorkFolder=/pics/写真　\r\n\xC2\xA0Key=\xC2\xA0v\xC2\xA0\r\n"
                      "\xE3\x80\x80=\r\n\r\n");
    // The key is k and the value is a=b, so a value may hold further equals signs. The row above
    // shows the opposite case: a line without one becomes a key with an empty value.
    QTest::newRow("only the first = splits")
        << QByteArray("[A]\r\nk=a=b\r\n") << QStringList() << QByteArray("[A]\r\nk=a=b\r\n\r\n");
    // [a] repeats [A] because section names ignore letter case. Everything under it is dropped,
    // even z, which the first [A] does not have, until [C] starts a new section.
    QTest::newRow("repeated section is ignored up to the next header")
        << QByteArray("[A]\r\nk=1\r\n[B]\r\nm=2\r\n[a]\r\nk=9\r\nz=3\r\n[C]\r\nn=4\r\n")
        << QStringList() << QByteArray("[A]\r\nk=1\r\n\r\n[B]\r\nm=2\r\n\r\n[C]\r\nn=4\r\n\r\n");
    // The key takes the spelling of the write, CHGMODE becoming ChgMode, while the header keeps
    // the spelling found in the file although the write says imgsaver. The LF lines come back as
    // CR LF.
    QTest::newRow("key replaced in place, case-insensitively, order kept")
        << QByteArray("[ImgSaver]\nfirst=1\nCHGMODE=7\nlast=2\n")
        << QStringList{"imgsaver/ChgMode=1"}
        << QByteArray("[ImgSaver]\r\nfirst=1\r\nChgMode=1\r\nlast=2\r\n\r\n");
    QTest::newRow("new key goes to the end of its section, new section to the end")
        << QByteArray("[A]\r\nk=1\r\n[B]\r\nm=2\r\n") << QStringList{"A/new=x", "Z/q=5"}
        << QByteArray("[A]\r\nk=1\r\nnew=x\r\n\r\n[B]\r\nm=2\r\n\r\n[Z]\r\nq=5\r\n\r\n");
    // The third write finds the B made by the first one, so c joins b there instead of opening a
    // second [B] after [A].
    QTest::newRow("empty file gets sections in write order")
        << QByteArray() << QStringList{"B/b=1", "A/a=2", "B/c=3"}
        << QByteArray("[B]\r\nb=1\r\nc=3\r\n\r\n[A]\r\na=2\r\n\r\n");
    // A header must end with its bracket once the line is trimmed. Here the line is read as key
    // "[x] y" with value 1 and stays in section A.
    QTest::newRow("bracket line with text after it is a key line")
        << QByteArray("[A]\r\n[x] y=1\r\n") << QStringList()
        << QByteArray("[A]\r\n[x] y=1\r\n\r\n");
}

void TestSettingsStore::syntaxAndRewrite() {
    QFETCH(QByteArray, in);
    QFETCH(QStringList, writes);
    QFETCH(QByteArray, out);
    IniFile ini = IniFile::fromBytes(in);
    for (const QString& w : writes) {
        // The first slash ends the section and the first equals sign ends the key. For
        // "imgsaver/ChgMode=1" they are at 8 and 16, so the key is the 7 characters from 9 and the
        // value starts at 17. A section name in a row therefore cannot contain a slash, nor a key
        // an equals sign.
        const qsizetype slash = w.indexOf('/');
        const qsizetype eq = w.indexOf('=');
        ini.writeString(w.left(slash), w.mid(slash + 1, eq - slash - 1), w.mid(eq + 1));
    }
    QCOMPARE(ini.toBytes(), out);
}

void TestSettingsStore::integers_data() {
    QTest::addColumn<QString>("value");
    QTest::addColumn<int>("expected");
    // The fallback must differ from every number the valid rows expect, or a failed parse would
    // pass for a good one. The test passes the same -77 as a literal, so the two have to change
    // together.
    const int def = -77;
    QTest::newRow("decimal") << "42" << 42;
    QTest::newRow("plus") << "+7" << 7;
    QTest::newRow("minus") << "-3" << -3;
    QTest::newRow("0x lower") << "0x0A" << 10;
    QTest::newRow("0X upper") << "0X0a" << 10;
    QTest::newRow("dollar") << "$FF" << 255;
    // Hex is taken as a 32-bit pattern: $FFFFFFFF is 4294967295 unsigned and -1 as an int.
    // $100000000 needs a 33rd bit and falls back to the default. Decimal does not wrap, so
    // 2147483648, one past the largest int, gives the default too.
    QTest::newRow("hex wraps to 32 bits") << "$FFFFFFFF" << -1;
    QTest::newRow("int min") << "-2147483648" << std::numeric_limits<int>::min();
    QTest::newRow("int max") << "2147483647" << std::numeric_limits<int>::max();
    QTest::newRow("decimal overflow") << "2147483648" << def;
    QTest::newRow("hex overflow") << "$100000000" << def;
    QTest::newRow("letters") << "abc" << def;
    QTest::newRow("empty") << "" << def;
    QTest::newRow("prefix only 0x") << "0x" << def;
    QTest::newRow("prefix only $") << "$" << def;
    QTest::newRow("trailing garbage") << "12abc" << def;
    QTest::newRow("fraction") << "1.5" << def;
    QTest::newRow("inner space") << "1 2" << def;
    // These are decimal digits to Unicode, and QChar::isDigit accepts them, so the parser has to
    // compare against ASCII digits.
    QTest::newRow("full-width digits") << "１２" << def;
    QTest::newRow("hex digit without prefix") << "0A" << def;
}

void TestSettingsStore::integers() {
    QFETCH(QString, value);
    QFETCH(int, expected);
    // The value passes through the real line parser, so the "empty" row tests a key that is
    // present with nothing after the equals sign. That gives the default just as a missing key
    // does.
    const IniFile ini = IniFile::fromBytes(("[S]\r\nk=" + value + "\r\n").toUtf8());
    // Section and key are asked for in the other letter case than the file has, so each row also
    // checks that lookup ignores case.
    QCOMPARE(ini.readInteger("s", "K", -77), expected);
    QCOMPARE(ini.readInteger("S", "missing", -77), -77);
}

void TestSettingsStore::encodingsRoundTrip_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QByteArray>("rewritten");
    QTest::addColumn<bool>("decodable");

    // The text is already in the form a rewrite produces, CR LF with a blank line after the
    // section, so any difference in the result comes from the encoding.
    const QString text = QStringLiteral("[ImgSaver]\r\nFontName=ＭＳ ゴシック\r\n\r\n");
    QStringEncoder le(QStringConverter::Utf16LE), be(QStringConverter::Utf16BE);
    // QStringEncoder writes no byte order mark by default, so the mark is put in front by hand.
    const QByteArray leBytes = QByteArray("\xFF\xFE", 2) + le.encode(text);
    const QByteArray beBytes = QByteArray("\xFE\xFF", 2) + be.encode(text);
    const QByteArray sjis = "[ImgSaver]\r\nFontName=" + kSjisGothic + "\r\n\r\n";

    QTest::newRow("no mark, UTF-8") << text.toUtf8() << text.toUtf8() << true;
    QTest::newRow("UTF-8 mark kept")
        << "\xEF\xBB\xBF" + text.toUtf8() << "\xEF\xBB\xBF" + text.toUtf8() << true;
    QTest::newRow("UTF-16 LE mark kept") << leBytes << leBytes << true;
    QTest::newRow("UTF-16 BE mark kept") << beBytes << beBytes << true;
    QTest::newRow("Shift-JIS stays Shift-JIS") << sjis << sjis << true;
    // Valid in neither UTF-8 nor code page 932: the bytes must survive as they were.
    const QByteArray raw("[ImgSaver]\r\nFontName=\x80\xA0\xFD\xFE\r\n\r\n");
    // For this row the test skips the check of the decoded text and compares bytes alone.
    QTest::newRow("undecodable bytes survive") << raw << raw << false;
}

void TestSettingsStore::encodingsRoundTrip() {
    QFETCH(QByteArray, file);
    QFETCH(QByteArray, rewritten);
    QFETCH(bool, decodable);
    QTemporaryDir dir;
    const QString path = dir.filePath("x.ini");
    writeFile(path, file);
    IniFile ini = IniFile::load(path);
    if (decodable)
        QCOMPARE(ini.readString("ImgSaver", "FontName", {}), QStringLiteral("ＭＳ ゴシック"));
    QVERIFY(ini.updateFile());
    QCOMPARE(readFile(path), rewritten);
}

void TestSettingsStore::shiftJisFileGetsUnrepresentableText() {
    QTemporaryDir dir;
    const QString path = dir.filePath("x.ini");
    writeFile(path, "[ImgSaver]\r\nFontName=" + kSjisGothic + "\r\n");
    IniFile ini = IniFile::load(path);
    // The fallback to UTF-8 is tested only if the file was first recognised as Shift-JIS; without
    // this check a wrong guess at load could let the rest pass.
    QCOMPARE(ini.encoding(), TextEncoding::ShiftJis);
    const QString folder = QStringLiteral("/home/u/写真 📷");
    ini.writeString("ImgSaver", "WorkFolder", folder);
    QVERIFY(ini.updateFile());
    // Code page 932 has no camera: the file is rewritten as UTF-8 rather than
    // losing the character, and both values read back.
    const IniFile again = IniFile::load(path);
    QCOMPARE(again.readString("ImgSaver", "WorkFolder", {}), folder);
    // The old value has to be encoded anew along with the rest: its Shift-JIS bytes copied into a
    // UTF-8 file would not read back as this name.
    QCOMPARE(again.readString("ImgSaver", "FontName", {}), QStringLiteral("ＭＳ ゴシック"));
}

void TestSettingsStore::loadDefaultsWithoutFile() {
    QTemporaryDir dir;
    // The folder "none" is not created, so load meets a missing file. The default WorkFolder is
    // still the folder named in the path, whether or not it exists.
    const QString path = dir.filePath("none/Vemra64.ini");
    ScreenSaverSettings s;
    CarriedSettings c;
    s.jikan = 99; // must be overwritten by the default
    // The size passed here is the screen's and becomes the default for SaveWidth and SaveHeight,
    // which is why 2560 and 1440 are expected below.
    LoadSettings(IniFile::load(path), s, c, QSize(2560, 1440));
    QCOMPARE(s.WorkFolder, dir.filePath("none"));
    QCOMPARE(s.order, 0);
    QCOMPARE(s.postion, 1);
    QCOMPARE(s.jikan, 5);
    for (bool e : s.effect)
        QVERIFY(e);
    QCOMPARE(s.FontSize, 10);
    QCOMPARE(s.FontColor, 65535);
    QCOMPARE(s.FontName, QStringLiteral("ＭＳ ゴシック"));
    QCOMPARE(s.FontStyle, 1);
    QCOMPARE(s.fNowTime, 1);
    QCOMPARE(s.ChgMode, 1);
    QCOMPARE(s.fUseBGM, false);
    QCOMPARE(s.KoukaRitu, 66);
    QCOMPARE(s.fUseRandTbl, 1);
    QCOMPARE(s.speed, 125);
    QCOMPARE(s.fAutoRotate, 1);
    QCOMPARE(c.JpgQuality, 90);
    QCOMPARE(c.PNGTransparentColor, 16777215);
    QCOMPARE(c.fRotateSave, true);
    QCOMPARE(c.SaveWidth, 2560);
    QCOMPARE(c.SaveHeight, 1440);
    QCOMPARE(c.SaveBaseFile, QStringLiteral("img"));
    QCOMPARE(c.WaitTime1, 400);
    QCOMPARE(c.CaptWaitTime1, 1);
}

void TestSettingsStore::loadNormalisesValues_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("field");
    // The fields are ints, bools and strings, so one column of QVariant holds the expected value
    // for all of them.
    QTest::addColumn<QVariant>("expected");

    // KoukaRitu is held to 10 to 90: 5 is raised to 10, 95 lowered to 90, and 40 passes through.
    // JpgQuality is held to 0 to 100 in the same way.
    QTest::newRow("KoukaRitu below range")
        << QByteArray("[ImgSaver]\nKoukaRitu=5") << "KoukaRitu" << QVariant(10);
    QTest::newRow("KoukaRitu above range")
        << QByteArray("[ImgSaver]\nKoukaRitu=95") << "KoukaRitu" << QVariant(90);
    QTest::newRow("KoukaRitu in range")
        << QByteArray("[ImgSaver]\nKoukaRitu=40") << "KoukaRitu" << QVariant(40);
    QTest::newRow("JpgQuality above")
        << QByteArray("[Parm1]\nJpgQuality=150") << "JpgQuality" << QVariant(100);
    QTest::newRow("JpgQuality negative")
        << QByteArray("[Parm1]\nJpgQuality=-3") << "JpgQuality" << QVariant(0);
    QTest::newRow("jikan letters") << QByteArray("[ImgSaver]\njikan=abc") << "jikan" << QVariant(5);
    QTest::newRow("jikan hex") << QByteArray("[ImgSaver]\njikan=0x0A") << "jikan" << QVariant(10);
    // Loading sets no upper limit on jikan, so 500 reaches the settings unchanged and code that
    // uses it must expect large values.
    QTest::newRow("jikan not capped at load")
        << QByteArray("[ImgSaver]\njikan=500") << "jikan" << QVariant(500);
    QTest::newRow("FontColor dollar")
        << QByteArray("[ImgSaver]\nFontColor=$FF") << "FontColor" << QVariant(255);
    QTest::newRow("empty WorkFolder")
        << QByteArray("[ImgSaver]\nWorkFolder=") << "WorkFolder" << QVariant("<ini folder>");
    QTest::newRow("WorkFolder kept")
        << QByteArray("[ImgSaver]\nWorkFolder=/srv/pics") << "WorkFolder" << QVariant("/srv/pics");
    QTest::newRow("truth any non-zero")
        << QByteArray("[ImgSaver]\neffect3=7") << "effect3" << QVariant(true);
    QTest::newRow("truth zero") << QByteArray("[ImgSaver]\neffect13=0") << "effect13"
                                << QVariant(false);
    // This flag is an int, not a bool, so 2 stays 2, unlike effect3 above, where 7 becomes true.
    QTest::newRow("flag stored as read")
        << QByteArray("[ImgSaver]\nfMouseCheck=2") << "fMouseCheck" << QVariant(2);
    // jikan is looked up in [ImgSaver] alone. The 9 under [Parm1] is not seen and the default 5
    // stands.
    QTest::newRow("key in wrong section ignored")
        << QByteArray("[Parm1]\njikan=9") << "jikan" << QVariant(5);
    QTest::newRow("FontStyle from file")
        << QByteArray("[ImgSaver]\nFontStyle=2") << "FontStyle" << QVariant(2);
    QTest::newRow("SaveWidth from file beats screen")
        << QByteArray("[CapParm]\nSaveWidth=800") << "SaveWidth" << QVariant(800);
    QTest::newRow("carried truth")
        << QByteArray("[Parm1]\nfSmoothing=1") << "fSmoothing" << QVariant(true);
}

void TestSettingsStore::loadNormalisesValues() {
    QFETCH(QByteArray, file);
    QFETCH(QString, field);
    QFETCH(QVariant, expected);
    QTemporaryDir dir;
    const QString path = dir.filePath("Vemra64.ini");
    writeFile(path, file);
    ScreenSaverSettings s;
    CarriedSettings c;
    LoadSettings(IniFile::load(path), s, c, QSize(1920, 1080));
    // Keys in the file count effects from 1 and the array counts from 0, so effect3 is effect[2]
    // and effect13 is effect[12]. A field named in a new row must be added to this map as well.
    const QMap<QString, QVariant> actual{
        {"KoukaRitu", s.KoukaRitu}, {"JpgQuality", c.JpgQuality},   {"jikan", s.jikan},
        {"FontColor", s.FontColor}, {"WorkFolder", s.WorkFolder},   {"effect3", s.effect[2]},
        {"effect13", s.effect[12]}, {"fMouseCheck", s.fMouseCheck}, {"FontStyle", s.FontStyle},
        {"SaveWidth", c.SaveWidth}, {"fSmoothing", c.fSmoothing},
    };
    // QMap::value returns an empty QVariant for an unknown name; checking first makes a misspelt
    // row fail with the name itself.
    QVERIFY2(actual.contains(field), qPrintable(field));
    // The temporary folder does not exist yet when the rows are built, so the row names it by this
    // marker and the real path is filled in here.
    if (expected == QVariant("<ini folder>"))
        expected = dir.path();
    QCOMPARE(actual.value(field), expected);
}

void TestSettingsStore::saveOnCloseOnNewFile() {
    QTemporaryDir dir;
    const QString path = dir.filePath("Vemra64.ini");
    ScreenSaverSettings s;
    CarriedSettings c;
    LoadSettings(IniFile::load(path), s, c, QSize(1920, 1080));
    QVERIFY(SaveOnClose(path, s, c));
    // The exact bytes fix the order of sections and keys as well as the values. Bools are written
    // as 0 or 1, an empty SaveFolder still gets its line, and the width and height are those given
    // to LoadSettings. Of the [ImgSaver] keys, ChgMode is the one a close writes.
    const QByteArray expected =
        "[Parm1]\r\nDispSize=0\r\nJpgQuality=90\r\nfRbprogJpg=0\r\nfProgressiveDisplay=0\r\n"
        "fSmoothing=0\r\nfinterlacePNG=0\r\nPNGfTransparent=0\r\nPNGTransparentColor=16777215\r\n"
        "fUseToolBar=1\r\nfUseStatusBar=1\r\nfAutoDisp=0\r\nfFilerUse=1\r\nDispBairitu=100\r\n"
        "jikan1=5\r\nfAllScreen=0\r\nScreenNum=0\r\nfRotateSave=1\r\nfDelOrgFile=1\r\n\r\n"
        "[CapParm]\r\nfDirection=0\r\nSaveTotal=100\r\nSelColor2=0\r\nfSendKey=1\r\nStartX=0\r\n"
        "StartY=0\r\nSaveWidth=1920\r\nSaveHeight=1080\r\nCalcMode=0\r\nx_offset=0\r\n"
        "y_offset=0\r\nSaveNum=1\r\nSaveFolder=\r\nSaveBaseFile=img\r\nSaveKeta=4\r\n"
        "WaitTime1=400\r\nWaitTime2=600\r\nWaitTime3=600\r\nCaptWaitTime1=1\r\n\r\n"
        "[ImgSaver]\r\nChgMode=1\r\n\r\n";
    QCOMPARE(readFile(path), expected);
}

void TestSettingsStore::saveOnCloseKeepsOtherKeys() {
    QTemporaryDir dir;
    const QString path = dir.filePath("Vemra64.ini");
    // The file mixes keys a close writes (ChgMode, JpgQuality), keys it must carry along (jikan,
    // FontName, extra) and a section it does not know, [Other].
    writeFile(path, "; mine\r\n[ImgSaver]\r\njikan=12\r\nChgMode=3\r\nFontName=Noto\r\n"
                    "[Other]\r\nkeep=me\r\n[Parm1]\r\nJpgQuality=150\r\nextra=1\r\n");
    ScreenSaverSettings s;
    CarriedSettings c;
    LoadSettings(IniFile::load(path), s, c, QSize(1920, 1080));
    QVERIFY(SaveOnClose(path, s, c));
    const IniFile after = IniFile::load(path);
    QCOMPARE(after.readInteger("ImgSaver", "jikan", 0), 12);
    QCOMPARE(after.readInteger("ImgSaver", "ChgMode", 0), 3);
    QCOMPARE(after.readString("ImgSaver", "FontName", {}), QStringLiteral("Noto"));
    QCOMPARE(after.readString("Other", "keep", {}), QStringLiteral("me"));
    QCOMPARE(after.readInteger("Parm1", "extra", 0), 1);
    QCOMPARE(after.readInteger("Parm1", "JpgQuality", 0), 100); // the clamped value goes back
    // ChgMode is replaced where it stood, after jikan, and [ImgSaver] stays the first section
    // although a close writes [Parm1] first into a new file. The comment line above it is lost, as
    // in any rewrite.
    QVERIFY(readFile(path).startsWith("[ImgSaver]\r\njikan=12\r\nChgMode=3\r\n"));
    QVERIFY(!readFile(path).contains("; mine"));
}

// Each row: a file as found, lines the close rewrite must leave byte for byte,
// and the working folder read from it (empty: not checked).
void TestSettingsStore::closeRewriteKeepsBytes_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QByteArrayList>("kept");
    QTest::addColumn<QString>("workFolder");

    // QString::trimmed would remove this space, and a no-break space too, because both count as
    // white space in Unicode. The folder would then be a different one, so the parser has to trim
    // by its own narrower rule.
    QTest::newRow("ideographic space ends a folder name")
        << QByteArray("[ImgSaver]\r\nWorkFolder=/pics/写真　\r\n")
        << QByteArrayList{"WorkFolder=/pics/写真　\r\n"} << QStringLiteral("/pics/写真　");
    QTest::newRow("no-break spaces around a folder name")
        << QByteArray("[ImgSaver]\r\nWorkFolder=\xC2\xA0/pics\xC2\xA0\r\n")
        << QByteArrayList{"WorkFolder=\xC2\xA0/pics\xC2\xA0\r\n"}
        << QStringLiteral("\u00A0/pics\u00A0");
    // The damaged line holds several kinds of bad UTF-8: FF, which occurs in no sequence, C3
    // without its second byte, an encoded surrogate (ED A0 80), and a four-byte character cut
    // after three. The mark settles the encoding, so these bytes must be carried through, not lead
    // to another guess.
    QTest::newRow("UTF-8 mark, bytes that are not UTF-8")
        << QByteArray("\xEF\xBB\xBF[ImgSaver]\r\nWorkFolder=/"
                      "写真\r\nMine=a\xFF\xC3(\xED\xA0\x80\xF0\x9F\x98\r\n")
        << QByteArrayList{"\xEF\xBB\xBF[ImgSaver]\r\n",
                          "Mine=a\xFF\xC3(\xED\xA0\x80\xF0\x9F\x98\r\n"}
        << QStringLiteral("/写真");
    // Lone CRs end lines as old editors wrote them; the rewrite ends them CR LF.
    QTest::newRow("lone CR lines")
        << QByteArray("[ImgSaver]\rjikan=1\rKoukaRitu=30\rWorkFolder=/pics\r")
        << QByteArrayList{"jikan=1\r\n", "KoukaRitu=30\r\n", "WorkFolder=/pics\r\n"}
        << QStringLiteral("/pics");
    // The 81 is a stray continuation byte in UTF-8 and, in code page 932, a lead byte that the
    // following CR cannot complete. Valid UTF-8 elsewhere in such a file still has to read as
    // text, so the folder name comes out right.
    QTest::newRow("no mark, neither UTF-8 nor code page 932")
        << QByteArray("[ImgSaver]\r\nWorkFolder=/写真\r\nMine=\x81\r\n")
        << QByteArrayList{"WorkFolder=/写真\r\n", "Mine=\x81\r\n"} << QStringLiteral("/写真");
    // Code page 932 reads both ED 40 and FA 5C as one character and writes FA 5C.
    QTest::newRow("code page 932 that would not convert back")
        << QByteArray("[ImgSaver]\r\nFontName=\xED\x40\x87\x90\r\n")
        << QByteArrayList{"FontName=\xED\x40\x87\x90\r\n"} << QString();
    QStringEncoder le(QStringConverter::Utf16LE);
    // U+DC80 is half of a surrogate pair with no partner. UTF-16 stores it as the bytes 80 DC, and
    // those two bytes must come back, not a replacement character.
    const QString lone = QStringLiteral("Mine=a") + QChar(0xDC80) + QStringLiteral("\r\n");
    QTest::newRow("UTF-16 with a lone surrogate")
        << QByteArray("\xFF\xFE", 2) + le.encode(QStringLiteral("[ImgSaver]\r\n") + lone)
        << QByteArrayList{QByteArray(le.encode(lone))} << QString();
}

void TestSettingsStore::closeRewriteKeepsBytes() {
    QFETCH(QByteArray, file);
    QFETCH(QByteArrayList, kept);
    QFETCH(QString, workFolder);
    QTemporaryDir dir;
    const QString path = dir.filePath("Vemra64.ini");
    writeFile(path, file);
    ScreenSaverSettings s;
    CarriedSettings c;
    LoadSettings(IniFile::load(path), s, c, QSize(1920, 1080));
    if (!workFolder.isEmpty())
        QCOMPARE(s.WorkFolder, workFolder);
    QVERIFY(SaveOnClose(path, s, c));
    const QByteArray after = readFile(path);
    // This also proves that a rewrite took place; otherwise the checks below would pass on a file
    // left untouched.
    QVERIFY(after.size() > file.size()); // the carried sections were added
    // The lines may hold bytes that cannot be printed, so a failure shows them in hex.
    for (const QByteArray& line : kept)
        QVERIFY2(after.contains(line), line.toHex(' ').constData());
    QCOMPARE(after.left(3), file.left(3)); // the mark, if any, and the first section stay first
}

// A file that exists but could not be read is not "no settings": it is left
// as it is, and the error names it.
void TestSettingsStore::saveOnCloseRefusesUnreadableFile_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("a folder") << "folder";
    QTest::newRow("larger than any settings file") << "large";
    QTest::newRow("UTF-16 cut in half a character") << "odd";
    // Opening a pipe for reading normally waits until some process opens it for writing. None does
    // here, so a loader that does not look at the file's type first would hang.
    QTest::newRow("a named pipe, read whole never") << "fifo";
}

void TestSettingsStore::saveOnCloseRefusesUnreadableFile() {
    QFETCH(QString, kind);
    QTemporaryDir dir;
    const QString path = dir.filePath("Vemra64.ini");
    QByteArray before;
    if (kind == "folder") {
        // The inner folder lets the end of the test show that the folder was left with its
        // contents.
        QVERIFY(QDir().mkpath(path + "/inside"));
    } else if (kind == "fifo") {
        QCOMPARE(mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    } else if (kind == "large") {
        writeFile(path, "[ImgSaver]\r\njikan=9\r\n");
        QFile f(path);
        QVERIFY(f.resize(65 * 1024 * 1024)); // sparse: nothing is stored
        before = "[ImgSaver]\r\njikan=9\r\n";
    } else {
        // The length is given because the text contains NULs, at which a plain C string would end.
        // The mark and five characters take 12 bytes, so the x is the 13th and only half of a
        // UTF-16 unit.
        before = QByteArray("\xFF\xFE[\0A\0]\0\r\0\n\0x", 13);
        writeFile(path, before);
    }
    ScreenSaverSettings s;
    CarriedSettings c;
    // Loading does not stop on the unreadable file, and the structs can still be used afterwards.
    // The refusal comes at the save, which must not put these values in place of contents nobody
    // could read.
    LoadSettings(IniFile::load(path), s, c, QSize(1920, 1080));
    QString error;
    QVERIFY(!SaveOnClose(path, s, c, &error));
    QVERIFY2(error.contains(path) && error.contains(QStringLiteral("書き換えていません")),
             qPrintable(error));
    if (kind == "folder") {
        QVERIFY(QFileInfo(path + "/inside").isDir());
    } else if (kind == "fifo") {
        QVERIFY(!QFileInfo(path).isFile() && QFileInfo::exists(path));
    } else {
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.read(before.size()), before);
        // The first bytes alone would not show that the large file had been cut short, so the size
        // is compared too.
        QCOMPARE(f.size(), kind == "large" ? 65 * 1024 * 1024 : before.size());
    }
    // Saving the one WorkFolder key has to refuse the same files as a full save on close.
    QVERIFY(!SaveWorkFolder(path, "/elsewhere", &error));

    // A path whose parent is a file cannot be written.
    writeFile(dir.filePath("plain"), "x");
    QVERIFY(!SaveOnClose(dir.filePath("plain/Vemra64.ini"), s, c, &error));
    QVERIFY(!error.isEmpty());
}

// A file of 100,000 sections (1.6 MB, well inside the size limit): read,
// searched and rewritten in a child with 20 s of CPU, where comparing each
// header with every earlier one takes minutes. A repeated header is still
// skipped, whatever its letter case.
void TestSettingsStore::manySectionsDoNotHang() {
    QByteArray text = "[ImgSaver]\r\njikan=7\r\n";
    for (int i = 0; i < 100000; ++i)
        text += "[S" + QByteArray::number(i) + "]\r\nk=" + QByteArray::number(i) + "\r\n";
    // Both headers repeat earlier ones in another letter case. If they were not skipped, the reads
    // in the child would give 9 and 0 where 7 and 99999 are expected.
    text += "[imgsaver]\r\njikan=9\r\n[s99999]\r\nk=0\r\n";
    QTemporaryDir dir;
    const QString path = dir.filePath("Vemra64.ini");
    writeFile(path, text);
    // The time limit applies to the child alone. It must leave through _exit: returning would
    // carry on the test run in a second process, and the destructor of dir would delete the folder
    // while the parent still uses it. For the same reason results are passed as exit codes, 0 for
    // success, 1 for a wrong value and 3 for a limit that could not be set.
    const pid_t child = fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        // At the soft limit of 20 s the kernel sends SIGXCPU, which ends the child; the hard limit
        // of 21 s kills it in any case. So the waitpid below does not wait for good on a loop that
        // burns CPU.
        const rlimit cpu{20, 21};
        if (setrlimit(RLIMIT_CPU, &cpu) != 0)
            _exit(3);
        IniFile ini = IniFile::load(path);
        const bool read = ini.readInteger("ImgSaver", "jikan", -1) == 7 &&
                          ini.readInteger("S99999", "k", -1) == 99999 &&
                          ini.readInteger("s50000", "K", -1) == 50000;
        ini.writeInteger("S123", "k", 5);
        ini.writeInteger("New", "k", 1);
        const bool written = ini.updateFile();
        // The file is loaded again so that the check covers what reached the disk, both a key
        // replaced among the many sections and a section added at the end.
        const IniFile again = IniFile::load(path);
        _exit(read && written && again.readInteger("s123", "k", -1) == 5 &&
                      again.readInteger("new", "k", -1) == 1
                  ? 0
                  : 1);
    }
    int how = 0;
    QCOMPARE(waitpid(child, &how, 0), child);
    QVERIFY2(WIFEXITED(how) && WEXITSTATUS(how) == 0,
             qPrintable(WIFEXITED(how)
                            ? QStringLiteral("the child exited with %1").arg(WEXITSTATUS(how))
                            : QStringLiteral("the child died of signal %1 (SIGXCPU %2)")
                                  .arg(WTERMSIG(how))
                                  .arg(SIGXCPU)));
}

void TestSettingsStore::failedWriteKeepsOldFile() {
    QTemporaryDir dir;
    const QString path = dir.filePath("Vemra64.ini");
    const QByteArray old = "[ImgSaver]\r\nChgMode=1\r\nWorkFolder=/old\r\n\r\n";
    writeFile(path, old);
    IniFile ini = IniFile::load(path);
    // This value alone takes 65536 bytes, far more than the 4096 allowed below, so the write is
    // sure to fail after it has begun.
    ini.writeString("ImgSaver", "Big", QString(64 * 1024, 'x'));

    // A disk that fills up half way through the write: the file-size limit
    // makes write() fail the way a full disk does.
    struct rlimit saved {};
    QVERIFY(getrlimit(RLIMIT_FSIZE, &saved) == 0);
    struct rlimit small = saved;
    // Only the soft limit is lowered, because a process without privileges could not raise the
    // hard one again.
    small.rlim_cur = 4096;
    // By default SIGXFSZ ends the process. With it ignored, write() returns an error instead,
    // which is the path under test.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    QVERIFY(setrlimit(RLIMIT_FSIZE, &small) == 0);
    QString error;
    // The result is kept and checked further down, because a failing QVERIFY returns at once and
    // would leave the small limit in force for the rest of the run, including the test's own
    // output files.
    const bool ok = ini.updateFile(&error);
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    QVERIFY(!ok);
    QVERIFY(!error.isEmpty());
    QCOMPARE(readFile(path), old);
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"Vemra64.ini"});
}

void TestSettingsStore::settingsFolderAndFallback() {
    QTemporaryDir dir;
    qputenv("XDG_CONFIG_HOME", dir.path().toUtf8());
    const QString folder = BuildSettingsFolder("Quorin", "/opt/x/Vemra64");
    QCOMPARE(folder, dir.filePath("Quorin/Vemra64"));
    QVERIFY(QFileInfo(folder).isDir());
    QCOMPARE(BuildIniPathFor("/usr/bin/Vemra64"), dir.filePath("Quorin/Vemra64/Vemra64.ini"));
    // Folder and file are both named after the executable without its extension, so a renamed copy
    // of the program keeps settings of its own.
    QCOMPARE(BuildIniPathFor("/usr/bin/Copy.bin"), dir.filePath("Quorin/Copy/Copy.ini"));

    // The maker folder is a plain file: the settings go to the data folder itself.
    QTemporaryDir blocked;
    // A plain file where a folder is needed makes creating the subfolders fail. The fallback is
    // the base folder, with the INI file directly in it, and the default WorkFolder follows the
    // file there.
    writeFile(blocked.filePath("Quorin"), "not a folder");
    qputenv("XDG_CONFIG_HOME", blocked.path().toUtf8());
    QCOMPARE(BuildSettingsFolder("Quorin", "/opt/x/Vemra64"), blocked.path());
    const QString ini = BuildIniPathFor("/opt/x/Vemra64");
    QCOMPARE(ini, blocked.filePath("Vemra64.ini"));
    ScreenSaverSettings s;
    CarriedSettings c;
    LoadSettings(IniFile::load(ini), s, c, {});
    QCOMPARE(s.WorkFolder, blocked.path());

    // A relative value is not a base folder and is ignored.
    QTemporaryDir home;
    const QByteArray savedHome = qgetenv("HOME");
    // HOME points to a temporary folder so that the fallback to .config, taken when the XDG value
    // is relative, does not touch the real settings of whoever runs the tests.
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", "relative/dir");
    QCOMPARE(BuildIniPathFor("/x/Vemra64"), home.filePath(".config/Quorin/Vemra64/Vemra64.ini"));
    // With the variable gone, the checks that follow depend on the home folder alone.
    qunsetenv("XDG_CONFIG_HOME");

    // Without HOME, or with it empty, the home folder is the user's own from
    // the password database, as shells take it, never the root folder.
    const passwd* user = ::getpwuid(::getuid());
    QVERIFY(user && user->pw_dir);
    // cleanPath removes a doubled slash, so a home folder of "/" gives /.config and not //.config.
    const QString own = QDir::cleanPath(QFile::decodeName(user->pw_dir) + "/.config");
    qunsetenv("HOME");
    QCOMPARE(applicationDataFolder(), own);
    // An empty HOME is tested apart from a missing one: simply appending to it would give
    // /.config, at the root of the file system.
    qputenv("HOME", "");
    QCOMPARE(applicationDataFolder(), own);
    qputenv("HOME", savedHome);
}

void TestSettingsStore::workFolderOperations() {
    QTemporaryDir dir;
    const QString path = dir.filePath("Vemra64.ini");
    // No file has been written yet, so the answer is the folder the INI file would be in.
    QCOMPARE(ReadWorkFolder(path), dir.path());
    writeFile(path, "[ImgSaver]\r\njikan=7\r\n");
    QVERIFY(SaveWorkFolder(path, "/data/写真"));
    QCOMPARE(ReadWorkFolder(path), QStringLiteral("/data/写真"));
    // The new key goes to the end of the existing section, jikan stays as it was, and the path is
    // stored as UTF-8 because the file was plain ASCII without a mark.
    QCOMPARE(readFile(path), QByteArray("[ImgSaver]\r\njikan=7\r\nWorkFolder=/data/写真\r\n\r\n"));
}

// The guiless main creates a QCoreApplication, so the tests run without a display. The moc file
// has to be included below because the Q_OBJECT class is declared in this source file and not in a
// header.
QTEST_GUILESS_MAIN(TestSettingsStore)
#include "tst_settingsstore.moc"
