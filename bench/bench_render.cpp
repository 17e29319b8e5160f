// A show of large photos in real time through the render tool: the slowest
// picture-change tick and the slowest tick on the interface thread, whether
// any picture was late, and the CPU time a minute of show costs. Each case
// runs with pictures decoded ahead and, for comparison, on the tick.
#include "tools/HeicWriter.h"
#include "tools/SampleMaker.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImageWriter>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Photos hold fine detail everywhere, which is what makes them slow to decode.
QImage photoLike(QSize size) {
    // RGB32 stores a pixel as one QRgb, which the row cast below relies on.
    QImage image = samplePicture(size).convertToFormat(QImage::Format_RGB32);
    // Seeding with the width gives the same noise, and so the same picture, each time a size is
    // made.
    QRandomGenerator noise(size.width());
    for (int y = 0; y < size.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            // bounded(25) gives 0 to 24, so n runs from -12 to 12. Green moves against red and
            // blue, which varies the colour as well as the brightness. The bounds stop a channel
            // from wrapping: red 250 with n = 12 would be 262 and becomes 255.
            const int n = int(noise.bounded(25)) - 12;
            const QRgb c = row[x];
            row[x] = qRgb(qBound(0, qRed(c) + n, 255), qBound(0, qGreen(c) - n, 255),
                          qBound(0, qBlue(c) + n, 255));
        }
    }
    return image;
}

// What one run of the render tool measured, in milliseconds apart from the two counts. It stays
// all zero when the tool fails, and the callers' checks on changes and wallMs then fail the test.
struct Run {
    double slowestChange = 0;
    double slowestTick = 0;
    // Effect 1's last steps draw random cells until every one is shown: for a
    // picture of millions of cells that alone takes longer than a tick.
    double slowestOutsideEffect1 = 0;
    // Ticks whose log line says a picture was loaded, the first picture included.
    int changes = 0;
    // Ticks that found the next picture not decoded once the first was shown
    // (the first is being decoded while the show starts).
    int waiting = 0;
    qint64 wallMs = 0;
    qint64 cpuMs = 0;
};

} // namespace

class BenchRender : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void show_data();
    void show();
    void cpuPerMinute_data();
    void cpuPerMinute();

private:
    Run render(const QString& screen, const QString& ini, int ticks, bool ahead);
    QString writeIni(const QString& name, int placement, bool effects);

    QString m_pictures;
    QTemporaryDir m_dir;
    // Goes into the ini file and into the tick count below, so the two stay in step when it
    // changes.
    static constexpr int kJikan = 3;
    // 3 * 1000 / 125 = 24 ticks a picture, so a show of six pictures runs for 144 ticks.
    static constexpr int kTicksPerPicture = kJikan * 1000 / 125;
};

void BenchRender::initTestCase() {
    // Kept next to the benchmark: making them takes longer than the show.
    m_pictures = QCoreApplication::applicationDirPath() + "/realtime-pictures";
    QVERIFY(QDir().mkpath(m_pictures));
    const QStringList names{"photo1.jpg", "phone1.heic", "scan1.png",
                            "photo2.jpg", "phone2.heic", "scan2.png"};
    for (const QString& name : names) {
        const QString path = m_pictures + "/" + name;
        // A file already there is kept whatever it holds, so after a change to photoLike or to a
        // size below the folder has to be deleted for the change to show.
        if (QFile::exists(path))
            continue;
        bool ok = false;
        if (name.endsWith(".jpg")) {
            QImageWriter writer(path, "jpeg");
            writer.setQuality(90);
            ok = writer.write(photoLike(QSize(6000, 4000)));
        } else if (name.endsWith(".heic")) {
            const QByteArray heic = encodeHeic(photoLike(QSize(4000, 3000)));
            QFile f(path);
            // An empty result means the encoding failed; a short write fails the check as well.
            ok = !heic.isEmpty() && f.open(QIODevice::WriteOnly) && f.write(heic) == heic.size();
        } else {
            ok = photoLike(QSize(8000, 6000)).save(path, "png");
        }
        QVERIFY2(ok, qPrintable(path));
    }
    // Written afresh each run into the folder that also takes the ini files, with full paths,
    // because the pictures themselves lie elsewhere.
    QFile list(m_dir.filePath("ImgSlst1.lst"));
    QVERIFY(list.open(QIODevice::WriteOnly));
    for (const QString& name : names)
        list.write(QFile::encodeName(m_pictures + "/" + name) + "\r\n");
}

// Returns the path of the ini file, or an empty string when it cannot be opened. The thirteen
// effect switches are all on or all off.
QString BenchRender::writeIni(const QString& name, int placement, bool effects) {
    const QString path = m_dir.filePath(name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return {};
    f.write(
        QStringLiteral("[ImgSaver]\r\npostion=%1\r\njikan=%2\r\nfDispFname=1\r\nStartImage=5\r\n")
            .arg(placement)
            .arg(kJikan)
            .toUtf8());
    for (int e = 1; e <= 13; ++e)
        f.write(QStringLiteral("effect%1=%2\r\n").arg(e).arg(effects ? 1 : 0).toUtf8());
    return path;
}

// Runs the tool as a separate process and folds its log, one JSON object a line, into a Run. The
// fixed seed keeps the random choices alike between runs, so that two calls with the same ini
// differ only in when pictures are decoded.
Run BenchRender::render(const QString& screen, const QString& ini, int ticks, bool ahead) {
    QStringList args{"--ini",  ini, "--screen",   screen,  "--ticks", QString::number(ticks),
                     "--seed", "1", "--realtime", "--log", "-"};
    if (!ahead)
        args << "--decode-on-tick";
    QProcess p;
    // The default path is relative to the working directory; VEMRA_RENDER overrides it.
    p.start(qEnvironmentVariable("VEMRA_RENDER", "build/vemra-render"), args);
    Run run;
    // Waits for up to ten minutes. The wait also returns false when the program could not be
    // started.
    if (!p.waitForFinished(600000) || p.exitCode() != 0) {
        qWarning("vemra-render failed: %s", p.readAllStandardError().constData());
        return run;
    }
    for (const QByteArray& line : p.readAllStandardOutput().trimmed().split('\n')) {
        const QJsonObject t = QJsonDocument::fromJson(line).object();
        // This line carries the totals of the run and not a tick, so it must stay out of the
        // maxima below.
        if (t.contains("cpu_ms")) {
            run.cpuMs = t["cpu_ms"].toInteger();
            run.wallMs = t["wall_ms"].toInteger();
            continue;
        }
        const double ms = t["ms"].toDouble();
        run.slowestTick = std::max(run.slowestTick, ms);
        if (t["effect"].toInt() != 1)
            run.slowestOutsideEffect1 = std::max(run.slowestOutsideEffect1, ms);
        // Tested before changes is raised, so waiting ticks up to and including the first loaded
        // one do not count. Ticks that read waiting, loaded, waiting give 1.
        run.waiting += run.changes > 0 && t["waiting"].toBool();
        if (t["loaded"].toBool()) {
            ++run.changes;
            run.slowestChange = std::max(run.slowestChange, ms);
        }
    }
    return run;
}

// The target is in milliseconds. Placement goes into the ini file as it stands: 0 for the centred
// rows, 2 for the fitted ones.
void BenchRender::show_data() {
    QTest::addColumn<QString>("screen");
    QTest::addColumn<int>("placement");
    QTest::addColumn<double>("target");
    QTest::newRow("1920x1080 centred") << "1920x1080" << 0 << 40.0;
    QTest::newRow("1920x1080 fitted") << "1920x1080" << 2 << 40.0;
    QTest::newRow("3840x2160 centred") << "3840x2160" << 0 << 60.0;
    QTest::newRow("3840x2160 fitted") << "3840x2160" << 2 << 60.0;
}

void BenchRender::show() {
    QFETCH(QString, screen);
    QFETCH(int, placement);
    QFETCH(double, target);
    const QString ini = writeIni(QStringLiteral("show%1.ini").arg(placement), placement, true);
    const int pictures = 6;
    // The run that decodes on the tick is there for comparison; its figures are printed but not
    // checked.
    const Run before = render(screen, ini, pictures * kTicksPerPicture, false);
    const Run after = render(screen, ini, pictures * kTicksPerPicture, true);
    qInfo("%s %s, all effects: picture change %.1f ms (decoded on the tick: %.1f), slowest tick "
          "%.1f ms "
          "(on the tick: %.1f), outside effect 1 %.1f ms; %d of %d pictures, %d waiting ticks",
          qPrintable(screen), placement ? "fitted" : "centred", after.slowestChange,
          before.slowestChange, after.slowestTick, before.slowestTick, after.slowestOutsideEffect1,
          after.changes, pictures, after.waiting);
    // The slowest tick overall is only printed, since effect 1 can exceed a tick by itself. A
    // picture change is held to the target whatever the effect.
    QVERIFY2(after.slowestChange <= target, "a picture change took longer than the target");
    QVERIFY2(after.slowestOutsideEffect1 <= target, "a tick took longer than the target");
    QCOMPARE(after.waiting, 0);
    // A failed run has no changes and is caught here, after passing the zero comparisons above.
    QCOMPARE(after.changes, pictures);
}

void BenchRender::cpuPerMinute_data() {
    QTest::addColumn<bool>("effects");
    QTest::newRow("transitions off") << false;
    QTest::newRow("all effects") << true;
}

void BenchRender::cpuPerMinute() {
    QFETCH(bool, effects);
    const QString ini = writeIni(QStringLiteral("cpu%1.ini").arg(effects), 2, effects);
    const Run run = render("1920x1080", ini, 6 * kTicksPerPicture, true);
    // Guards the division below and catches a failed run, whose times are zero.
    QVERIFY(run.wallMs > 0);
    // Both times are in milliseconds, so their ratio times 60 is seconds of CPU per minute: 1800
    // ms over 18000 ms gives 6.0.
    qInfo("1920x1080 fitted, %s: %.1f s of CPU per minute of show (%lld ms over %lld ms)",
          effects ? "all effects" : "transitions off",
          double(run.cpuMs) * 60.0 / double(run.wallMs), static_cast<long long>(run.cpuMs),
          static_cast<long long>(run.wallMs));
}

QTEST_MAIN(BenchRender)
#include "bench_render.moc"
