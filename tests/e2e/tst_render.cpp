// The render tool end to end: a small show over sample pictures, its log and frames.
#include "support/BuiltTool.h"
#include "support/Files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

// Runs the sample writer and the render tool as separate programs and checks their exit codes,
// logs and frames. initTestCase() writes the sample pictures, the lists and the settings file into
// m_dir, and the later tests build on them through m_ini and the sample paths. The show tests read
// the log from standard output, one JSON object a line, and compare it with the tick on which each
// picture is due. The tests of bad arguments take their rows from the _data slots and expect exit
// code 2 with a message on the error output.
class TestRender : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void smallShow();
    void decodingThreadChangesOnlyTheTiming();
    void realtime();
    void failedEntrySaysWhy_data();
    void failedEntrySaysWhy();
    void badOptions_data();
    void samplesBadArguments_data();
    void samplesBadArguments();
    void badOptions();

private:
    static ToolRun run(const QStringList& args);
    QTemporaryDir m_dir;
    QString m_ini;
};

void TestRender::initTestCase() {
    // Later checks rest on this size: 320x240 doubles to fill the 640x480 screen exactly, and the
    // captions quote it.
    const ToolRun samples = runBuiltTool("VEMRA_SAMPLES", {m_dir.filePath("samples"), "320x240"});
    QVERIFY2(samples.finished, samples.err.constData());
    QCOMPARE(samples.exitCode, 0);
    QByteArray pictures;
    // The order fixes the ticks that smallShow() looks at, and the second name is left without a
    // file on purpose.
    for (const char* name : {"jpeg.jpg", "missing.png", "png-rgba-8.png", "heic.heic"})
        pictures += QFile::encodeName(m_dir.filePath(QStringLiteral("samples/") + name)) + "\r\n";
    writeFile(m_dir.filePath("ImgSlst1.lst"), pictures);
    writeFile(m_dir.filePath("ImgSlst3.lst"),
              QFile::encodeName(m_dir.filePath("samples/tune.wav")) + "\r\n");
    m_ini = m_dir.filePath("show.ini");
    // The fDisp settings put the name and the size in the caption, fUseBGM brings the tune into
    // the log, and jikan=1 gives each picture one second.
    QByteArray settings =
        "[ImgSaver]\r\npostion=2\r\njikan=1\r\nfDispFname=1\r\nfDispSize=1\r\nfUseBGM=1\r\n"
        "StartImage=2\r\n";
    // Only the ellipse, so the log can tell which effect ran.
    for (int e = 1; e <= 13; ++e)
        settings += QStringLiteral("effect%1=%2\r\n").arg(e).arg(e == 9 ? 1 : 0).toUtf8();
    writeFile(m_ini, settings);
}

ToolRun TestRender::run(const QStringList& args) {
    return runBuiltTool("VEMRA_RENDER", args);
}

void TestRender::smallShow() {
    const QString out = m_dir.filePath("frames");
    // A fixed seed and clock make the log the same on each run. "0,8-9" asks for frames 0, 8 and 9
    // and no others.
    const ToolRun p = run({"--ini", m_ini, "--screen", "640x480", "--seed", "42", "--clock",
                           "2024-05-01 09:05:07", "--ticks", "20", "--frames", "0,8-9", "--out",
                           out, "--log", "-"});
    QCOMPARE(p.exitCode, 0);
    // Without trimmed() the last newline would add an empty 21st line.
    const QList<QByteArray> lines = p.out.trimmed().split('\n');
    QCOMPARE(lines.size(), 20);
    QList<QJsonObject> ticks;
    for (const QByteArray& line : lines) {
        const QJsonDocument doc = QJsonDocument::fromJson(line);
        QVERIFY2(doc.isObject(), line.constData());
        ticks << doc.object();
    }
    // One second at 125 ms a tick is 8 ticks a picture; the missing entry costs one tick.
    const QJsonObject first = ticks[0];
    QCOMPARE(first["tick"].toInt(), 0);
    QCOMPARE(first["step"].toInt(), 0);
    QVERIFY(first["path"].toString().endsWith("jpeg.jpg"));
    QCOMPARE(first["loaded"].toBool(), true);
    QCOMPARE(first["effect"].toInt(), 9);
    QCOMPARE(first["size"].toArray(), QJsonArray({640, 480})); // 320x240 fitted to 200 %
    // The fitted picture is as large as the screen, so its corner is the screen's.
    QCOMPARE(first["disp"].toArray(), QJsonArray({0, 0}));
    // The caption gives the size and depth of the file, not the fitted size.
    QCOMPARE(first["info"].toString(), QStringLiteral("2024/05/01 09:05:07 jpeg.jpg(320*240*24)"));
    QCOMPARE(first["music"].toArray().first().toString(),
             "open " + m_dir.filePath("samples/tune.wav"));
    // Only a tick that tries an entry carries a path.
    QVERIFY(!ticks[1].contains("path"));
    QCOMPARE(ticks[8]["step"].toInt(), 0);
    QVERIFY(ticks[8]["path"].toString().endsWith("missing.png"));
    QCOMPARE(ticks[8]["loaded"].toBool(), false);
    QCOMPARE(ticks[8]["error"].toString(), "no such file");
    // The ticks on which a picture loads: the first holds ticks 0 to 7, the missing entry takes 8,
    // the next picture holds 9 to 16, and the last starts at 17.
    for (const int loaded : {0, 9, 17})
        QVERIFY(!ticks[loaded].contains("error"));
    // Skipped pictures are told only when asked for.
    QVERIFY2(!p.err.contains("skipped"), p.err.constData());
    QVERIFY(ticks[9]["path"].toString().endsWith("png-rgba-8.png"));
    // The caption follows the simulated clock: tick 9 is 9 * 125 = 1125 ms after 09:05:07, hence
    // 09:05:08.
    QCOMPARE(ticks[9]["info"].toString(),
             QStringLiteral("2024/05/01 09:05:08 png-rgba-8.png(320*240*32)"));
    QVERIFY(ticks[17]["path"].toString().endsWith("heic.heic"));
    for (const QJsonObject& t : ticks)
        QVERIFY(t["ms"].toDouble() >= 0);

    for (const char* name : {"frame-00000.png", "frame-00008.png", "frame-00009.png"}) {
        // A file that is missing or cannot be read gives a null image of size 0x0, so this check
        // covers that too.
        const QImage frame(QDir(out).filePath(name));
        QCOMPARE(frame.size(), QSize(640, 480));
    }
    QVERIFY(!QFile::exists(QDir(out).filePath("frame-00001.png")));
    // Step 0 lays the sepia start image over the whole fitted picture: red
    // above green above blue in every pixel that is not black.
    const QImage frame0(QDir(out).filePath("frame-00000.png"));
    const QRgb sepia = frame0.pixel(320, 240);
    // Black would satisfy both comparisons, so red must also be above zero.
    QVERIFY(qRed(sepia) >= qGreen(sepia) && qGreen(sepia) >= qBlue(sepia) && qRed(sepia) > 0);
    // By the last step of the ellipse the centre shows the picture itself.
    const QImage frame8(QDir(out).filePath("frame-00008.png"));
    // Tick 8 tried the missing entry, so what is on the screen is still the first picture.
    QVERIFY(frame8.pixel(320, 240) != sepia);
}

namespace {
// A line that is not a JSON object becomes an empty object, and an empty log gives a list of one
// such object, so callers have to check fields as well as the count.
QList<QJsonObject> logOf(const ToolRun& p) {
    QList<QJsonObject> ticks;
    for (const QByteArray& line : p.out.trimmed().split('\n'))
        ticks << QJsonDocument::fromJson(line).object();
    return ticks;
}
} // namespace

// Both runs choose each entry a picture early; the log shows that decoding
// on the worker thread instead of on the tick changes nothing but time.
void TestRender::decodingThreadChangesOnlyTheTiming() {
    // Both runs need the same seed and clock: otherwise random choices and caption times could
    // differ for reasons other than the decoding.
    const QStringList args{"--ini",   m_ini, "--screen", "640x480",
                           "--seed",  "3",   "--clock",  "2024-05-01 09:05:07",
                           "--ticks", "40",  "--log",    "-"};
    const ToolRun ahead = run(args);
    const ToolRun onTick = run(args + QStringList{"--decode-on-tick"});
    QCOMPARE(ahead.exitCode, 0);
    QCOMPARE(onTick.exitCode, 0);
    QList<QJsonObject> a = logOf(ahead), b = logOf(onTick);
    QCOMPARE(a.size(), 40);
    // The time taken differs from run to run, so it is dropped before comparing. The loop goes
    // over pointers to change a and b themselves rather than copies.
    for (QList<QJsonObject>* log : {&a, &b})
        for (QJsonObject& t : *log)
            t.remove("ms");
    QCOMPARE(a, b);
}

void TestRender::realtime() {
    const ToolRun p =
        run({"--ini", m_ini, "--screen", "640x480", "--ticks", "24", "--realtime", "--log", "-"});
    QCOMPARE(p.exitCode, 0);
    const QList<QJsonObject> lines = logOf(p);
    // One line for each of the 24 ticks, and a summary after them.
    QCOMPARE(lines.size(), 25);
    // Ticks that find the next picture not decoded show nothing and start
    // none; whatever the machine's speed, the pictures come in list order.
    QStringList tried;
    for (qsizetype i = 0; i < 24; ++i) {
        const QJsonObject& t = lines[i];
        if (t["waiting"].toBool())
            QVERIFY(!t.contains("path"));
        if (t.contains("path"))
            tried << QFileInfo(t["path"].toString()).fileName();
    }
    const QStringList order{"jpeg.jpg", "missing.png", "png-rgba-8.png", "heic.heic"};
    // A slow machine gets through fewer entries, so only as many names are compared as were tried.
    // With no waiting the entries start at ticks 0, 8, 9 and 17, and a fifth would be due at 25,
    // past the end; were there one, the lists would differ in length and fail.
    QVERIFY2(!tried.isEmpty() && order.mid(0, tried.size()) == tried, qPrintable(tried.join(' ')));
    // Paced at the timer's period: 24 ticks take at least 23 periods.
    const QJsonObject summary = lines.last();
    // The first tick need not wait, which leaves 23 * 125 = 2875 ms.
    QVERIFY(summary["wall_ms"].toInteger() >= 23 * 125);
    QVERIFY(summary["cpu_ms"].toInteger() > 0);
}

void TestRender::failedEntrySaysWhy_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content"); // empty: the file does not exist
    QTest::addColumn<QString>("reason");

    QFile bmp(m_dir.filePath("samples/bmp-24bit.bmp"));
    QVERIFY(bmp.open(QIODevice::ReadOnly));
    const QByteArray whole = bmp.readAll();
    QTest::newRow("missing file") << "gone.jpg" << QByteArray() << "no such file";
    // Half the file keeps the header, so the failure comes from the pixels.
    QTest::newRow("damaged BMP") << "cut.bmp" << whole.left(whole.size() / 2)
                                 << "pixel data truncated";
    QTest::newRow("text named .jpg")
        << "notes.jpg" << QByteArray("just some words\n") << "not a JPEG picture";
    QTest::newRow("text with unknown extension")
        << "notes.txt" << QByteArray("just some words\n") << "not a picture of a known format";
    // The error output shows the name's control characters escaped, so the
    // reason still follows on the same line.
    QTest::newRow("NUL in the name")
        << QStringLiteral("a%1b.jpg").arg(QChar(0)) << QByteArray() << "NUL";
}

// An entry that does not load says why in the log and, when the user asks
// for it, on the error output; the picture after it shows as usual.
void TestRender::failedEntrySaysWhy() {
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    const QString bad = dir.filePath(name);
    // Rows without content write no file. For the others, the inner scope closes the file, and so
    // flushes it, before the tool reads it.
    if (!content.isEmpty()) {
        QFile file(bad);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    QFile list(dir.filePath("ImgSlst1.lst"));
    QVERIFY(list.open(QIODevice::WriteOnly));
    // The bad entry comes first, so tick 0 has to fail and tick 1 to show the good picture.
    list.write(QFile::encodeName(bad) + "\r\n" +
               QFile::encodeName(m_dir.filePath("samples/jpeg.jpg")) + "\r\n");
    // Both files stay in scope while the tool runs, so they are closed by hand to get their
    // buffered text onto the disk.
    list.close();
    QFile ini(dir.filePath("show.ini"));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write("[ImgSaver]\r\n");
    ini.close();

    // The tool inherits this variable. It is unset right after the run, before a failed check can
    // return, because smallShow() expects no "skipped" lines.
    qputenv("QT_LOGGING_RULES", "vemra.pictures=true");
    const ToolRun p = run({"--ini", ini.fileName(), "--screen", "640x480", "--seed", "1", "--ticks",
                           "2", "--log", "-"});
    qunsetenv("QT_LOGGING_RULES");
    QCOMPARE(p.exitCode, 0);
    const QList<QJsonObject> ticks = logOf(p);
    QCOMPARE(ticks.size(), 2);
    QCOMPARE(ticks[0]["path"].toString(), bad);
    QCOMPARE(ticks[0]["loaded"].toBool(), false);
    QVERIFY2(ticks[0]["error"].toString().contains(reason),
             qPrintable(ticks[0]["error"].toString()));
    QCOMPARE(ticks[1]["loaded"].toBool(), true);
    QVERIFY(!ticks[1].contains("error"));
    // The log holds the name as it is, while the error output shows a NUL as the four characters
    // \x00; in the other rows nothing is replaced.
    const QString shownPath = QString(bad).replace(QChar(0), QStringLiteral("\\x00"));
    const QByteArray told = ("skipped " + shownPath + ": " + ticks[0]["error"].toString()).toUtf8();
    QVERIFY2(p.err.contains(told), p.err.constData());
    // The good picture must not be reported as well.
    QCOMPARE(p.err.count("skipped"), 1);
}

void TestRender::badOptions_data() {
    QTest::addColumn<QStringList>("args");
    // "<ini>" is replaced with m_ini in badOptions(). Each row has one thing wrong, so the exit
    // code can be put down to it.
    QTest::newRow("no --ini") << QStringList{"--ticks", "1"};
    QTest::newRow("missing settings file") << QStringList{"--ini", "/nonexistent/x.ini"};
    QTest::newRow("settings file is a folder") << QStringList{"--ini", "/tmp"};
    QTest::newRow("bad screen") << QStringList{"--ini", "<ini>", "--screen", "wide"};
    QTest::newRow("bad clock") << QStringList{"--ini", "<ini>", "--clock", "yesterday"};
    QTest::newRow("frames without out") << QStringList{"--ini", "<ini>", "--frames", "1"};
    // The range runs backwards; --out is given so that its absence is not the error.
    QTest::newRow("bad frames") << QStringList{"--ini", "<ini>", "--frames",
                                               "3-1",   "--out", "/tmp/x"};
    QTest::newRow("unknown option") << QStringList{"--ini", "<ini>", "--colour"};
}

void TestRender::badOptions() {
    QFETCH(QStringList, args);
    args.replaceInStrings("<ini>", m_ini);
    const ToolRun p = run(args);
    QCOMPARE(p.exitCode, 2);
    const QByteArray err = p.err;
    // Exactly one newline: the message is a single line with no usage text after it.
    QVERIFY2(err.startsWith("vemra-render: ") && err.count('\n') == 1, err.constData());
}

void TestRender::samplesBadArguments_data() {
    QTest::addColumn<QStringList>("args");
    QTest::newRow("none") << QStringList{};
    QTest::newRow("an option for a folder") << QStringList{"--help"};
    // The height is missing after the x.
    QTest::newRow("bad size") << QStringList{"<dir>", "12x"};
}

void TestRender::samplesBadArguments() {
    QFETCH(QStringList, args);
    // Only a name: nothing creates this folder, so finding it after the run means the tool wrote
    // before it had checked its arguments.
    const QString folder = m_dir.filePath("not-written");
    args.replaceInStrings("<dir>", folder);
    const ToolRun p = runBuiltTool("VEMRA_SAMPLES", args);
    QCOMPARE(p.exitCode, 2);
    QVERIFY2(p.err.contains("usage: vemra-samples") || p.err.contains("vemra-samples: "),
             p.err.constData());
    QVERIFY(!QFileInfo::exists(folder));
    // A tool that took the option for a folder would leave one of that name in the working folder.
    QVERIFY(!QFileInfo::exists("--help"));
}

QTEST_GUILESS_MAIN(TestRender)
#include "tst_render.moc"
