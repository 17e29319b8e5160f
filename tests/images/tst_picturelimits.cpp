// The limits of one picture, measured on the real engine in a process of its
// own: the most memory the process holds while a hostile file is decoded and
// shown, how long a decode may run, and a picture file that turns into a
// named pipe under the show.
#include "support/BuiltTool.h"
#include "support/Files.h"
#include "tools/HostileWriter.h"
#include "tools/MetafileWriter.h"
#include "tools/PngWriter.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

#include <atomic>
#include <functional>
#include <thread>

namespace {

// Low enough that every fixture here stays a few megabytes and decodes in a
// blink, high enough for the ordinary pictures beside them.
constexpr int kLimitMb = 160;

using Writer = std::function<bool(const QString& path)>;

bool measuringMemory() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return false; // the sanitizer's shadow memory is part of every figure
#else
    return qEnvironmentVariableIsEmpty("VEMRA_EMULATOR");
#endif
}

} // namespace

class TestPictureLimits : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void peakStaysWithinTheLimit_data();
    void peakStaysWithinTheLimit();
    void slowDecodeIsAbandonedAndNotTriedAgain_data();
    void slowDecodeIsAbandonedAndNotTriedAgain();
    void pictureSwappedForANamedPipe();

private:
    // A show of `pictures` under the given settings; its log.
    ToolRun show(const QStringList& pictures, int placement, int startImage, int ticks,
                 const QStringList& extra = {}, int timeoutMs = 120000);
    QTemporaryDir m_dir;
    qint64 m_baselineKb = 0;
};

void TestPictureLimits::initTestCase() {
    qputenv("VEMRA_PICTURE_MEMORY_MB", QByteArray::number(kLimitMb));
    const QString small = m_dir.filePath("small.png");
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(qRgb(40, 90, 160));
    writeFile(small, encodePng(image, 2, 8));
    const ToolRun run = show({small}, 0, 5, 6);
    QVERIFY2(run.finished && run.exitCode == 0, run.err.constData());
    m_baselineKb = run.peakKb;
}

ToolRun TestPictureLimits::show(const QStringList& pictures, int placement, int startImage,
                                int ticks, const QStringList& extra, int timeoutMs) {
    const QString folder = QDir(m_dir.path()).filePath(QString::number(qHash(pictures.join('|'))));
    QDir().mkpath(folder);
    QByteArray list;
    for (const QString& p : pictures)
        list += QFile::encodeName(p) + "\r\n";
    writeFile(folder + "/ImgSlst1.lst", list);
    writeFile(folder + "/show.ini", QStringLiteral("[ImgSaver]\r\npostion=%1\r\njikan=1\r\n"
                                                   "StartImage=%2\r\neffect1=1\r\n")
                                        .arg(placement)
                                        .arg(startImage)
                                        .toUtf8());
    return runBuiltTool("VEMRA_RENDER",
                        QStringList{"--ini", folder + "/show.ini", "--screen", "1920x1080",
                                    "--ticks", QString::number(ticks), "--log", "-"} +
                            extra,
                        timeoutMs);
}

void TestPictureLimits::peakStaysWithinTheLimit_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<Writer>("write");
    QTest::addColumn<int>("placement");
    QTest::addColumn<int>("startImage");
    QTest::addColumn<bool>("shown");
    using namespace hostile;
    // libjpeg keeps 216 MB of coefficients whatever the scale.
    QTest::newRow("progressive JPEG, fitted") << "progressive.jpg" << Writer([](const QString& p) {
        writeFile(p, progressiveJpeg(6000, 6000));
        return true;
    }) << 2 << 0 << false;
    // 128 MB at 16 bits a channel, then 64 MB converted.
    const Writer rgba16 = [](const QString& p) { return zeroPng(p, 4000, 4000, 6, 16, nullptr); };
    QTest::newRow("16-bit RGBA PNG, centred") << "rgba16.png" << rgba16 << 0 << 0 << false;
    // Qt's reader scales only 8-bit channels while it reads: decoded whole.
    QTest::newRow("16-bit RGBA PNG, fitted") << "rgba16.png" << rgba16 << 2 << 0 << false;
    // Its one strip decodes raw beside the picture.
    QTest::newRow("deflated TIFF, centred")
        << "strip.tif" << Writer([](const QString& p) { return zeroTiff(p, 6000, 6000, nullptr); })
        << 0 << 0 << false;
    // The directory says 16 x 16.
    QTest::newRow("icon holding a large PNG")
        << "lying.ico" << Writer([](const QString& p) { return lyingIcon(p, 7000, 7000, nullptr); })
        << 2 << 0 << false;
    // A 16 x 16 screen whose frame is 400 million pixels.
    QTest::newRow("GIF frame beyond its screen") << "frame.gif" << Writer([](const QString& p) {
        return bigFrameGif(p, 16, 20000, 20000, nullptr);
    }) << 2 << 0 << false;
    // 36 MB of pixels in 1 MB of runs, and 144 MB of screen copy beside them.
    QTest::newRow("run-length BMP, centred")
        << "rle.bmp" << Writer([](const QString& p) { return rleBmp(p, 6000, 6000, nullptr); }) << 0
        << 0 << false;
    // 144 MB shown as it is; its grey start image would take 72 MB more.
    const Writer large = [](const QString& p) { return zeroPng(p, 6000, 6000, 2, 8, nullptr); };
    QTest::newRow("centred picture with a start image") << "zero.png" << large << 0 << 5 << true;
    // The same fitted to the screen: decoded straight to its shown size.
    QTest::newRow("large PNG, fitted") << "zero.png" << large << 2 << 5 << true;
}

void TestPictureLimits::peakStaysWithinTheLimit() {
    QFETCH(QString, name);
    QFETCH(Writer, write);
    QFETCH(int, placement);
    QFETCH(int, startImage);
    QFETCH(bool, shown);
    // Rows that name the same file show the same picture: written once.
    const QString path = m_dir.filePath(name);
    if (!QFile::exists(path))
        QVERIFY(write(path));
    const ToolRun run = show({path}, placement, startImage, 6);
    QVERIFY2(run.finished && run.exitCode == 0, run.err.constData());
    const QList<RenderedEntry> entries = renderedEntries(run.out);
    QVERIFY(!entries.isEmpty());
    QCOMPARE(entries.first().loaded, shown);
    if (!shown)
        QVERIFY2(entries.first().error.contains("MB"), qPrintable(entries.first().error));
    if (measuringMemory()) {
        // What the picture holds comes on top of the show's own needs.
        const qint64 allowedKb = m_baselineKb + kLimitMb * 1024 + 16 * 1024;
        QVERIFY2(run.peakKb <= allowedKb, qPrintable(QStringLiteral("peak %1 MB, allowed %2 MB")
                                                         .arg(run.peakKb / 1024)
                                                         .arg(allowedKb / 1024)));
    }
}

void TestPictureLimits::slowDecodeIsAbandonedAndNotTriedAgain_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<Writer>("write");
    using namespace hostile;
    // Decoded by Qt's reader: its reads fail at the deadline.
    QTest::newRow("GIF of a long frame")
        << "slow.gif"
        << Writer([](const QString& p) { return bigFrameGif(p, 16, 11000, 11000, nullptr); });
    // Drawn through the metafile engine: it stops drawing at the deadline.
    QTest::newRow("EMF of many full-size fills") << "slow.emf" << Writer([](const QString& p) {
        writeFile(p, makeRectanglesEmf(3000, 3000, 3000));
        return true;
    });
}

void TestPictureLimits::slowDecodeIsAbandonedAndNotTriedAgain() {
    QFETCH(QString, name);
    QFETCH(Writer, write);
    const QString slow = m_dir.filePath(name);
    QVERIFY(write(slow));
    const QString good = m_dir.filePath("good.png");
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(qRgb(200, 60, 30));
    writeFile(good, encodePng(image, 2, 8));
    // The machine's own memory limit: these files are slow, not large.
    qunsetenv("VEMRA_PICTURE_MEMORY_MB");
    // Under an emulator even the small picture takes its time.
    qputenv("VEMRA_DECODE_DEADLINE_MS",
            qEnvironmentVariableIsEmpty("VEMRA_EMULATOR") ? "150" : "800");
    // Centred: the whole picture is the work. A picture stands eight ticks;
    // 64 go round the list of two several times.
    const ToolRun run = show({slow, good}, 0, 0, 64);
    qunsetenv("VEMRA_DECODE_DEADLINE_MS");
    qputenv("VEMRA_PICTURE_MEMORY_MB", QByteArray::number(kLimitMb));
    QVERIFY2(run.finished && run.exitCode == 0, run.err.constData());
    int slowTries = 0, goodShown = 0;
    for (const RenderedEntry& e : renderedEntries(run.out)) {
        if (e.path == slow) {
            ++slowTries;
            QVERIFY(!e.loaded);
            QVERIFY2(e.error.contains("longer than"), qPrintable(e.error));
        } else if (e.path == good && e.loaded) {
            ++goodShown;
        }
    }
    QCOMPARE(slowTries, 1);
    QVERIFY(goodShown >= 2);
}

void TestPictureLimits::pictureSwappedForANamedPipe() {
    // A loop replaces the picture by a named pipe and back, as fast as it
    // can; a reader that opens the name a second time after checking it
    // meets the pipe sooner or later and waits for a writer for ever.
    QImage image(640, 480, QImage::Format_RGB32);
    image.fill(qRgb(30, 160, 90));
    const QByteArray png = encodePng(image, 2, 8);
    const QString path = m_dir.filePath("swapped.png");
    const QString picture = m_dir.filePath("swapped-picture.png");
    const QString pipe = m_dir.filePath("swapped-pipe.png");
    writeFile(path, png);
    std::atomic<bool> stop{false};
    std::thread swapper([&] {
        const QByteArray target = QFile::encodeName(path);
        const QByteArray p = QFile::encodeName(picture), f = QFile::encodeName(pipe);
        while (!stop) {
            writeFile(picture, png);
            ::rename(p.constData(), target.constData());
            ::mkfifo(f.constData(), 0600);
            ::rename(f.constData(), target.constData());
        }
    });
    const QString other = m_dir.filePath("other.png");
    writeFile(other, png);
    const ToolRun run = show({path, other}, 2, 0, 400, {}, 60000);
    stop = true;
    swapper.join();
    QVERIFY2(!run.timedOut, "the show hung on the named pipe");
    QVERIFY2(run.finished && run.exitCode == 0, run.err.constData());
    int shown = 0;
    for (const RenderedEntry& e : renderedEntries(run.out))
        shown += e.loaded ? 1 : 0;
    QVERIFY2(shown >= 25, qPrintable(QStringLiteral("%1 pictures shown").arg(shown)));
}

QTEST_GUILESS_MAIN(TestPictureLimits)
#include "tst_picturelimits.moc"
