// The show over a collection that holds everything a real disk can: cut and
// damaged files of every format, zero-byte files, a 10 GB sparse file named
// like a picture, links to /dev/zero, named pipes, a name that is not UTF-8,
// and files deleted or replaced by a pipe after the show has listed them.
// It skips what it cannot show and goes round to its pictures again, and the
// first click ends it.
//
// Which entries are skipped, which are shown and in what order is followed
// tick by tick in the render tool, on its simulated clock: a lap there takes
// no longer than its decodes. The program itself goes round the files that
// could hold a window up (special files, files changed under it) on a real
// X window, and must still show its pictures and end on a click.
#include "tools/SampleMaker.h"

#include "support/BuiltTool.h"
#include "support/Files.h"
#include "support/XvfbServer.h"

#include <QDir>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace {

const QColor kSecondColour = Qt::darkMagenta;

// One second a picture, at the timer's 125 ms.
constexpr int kTicksPerPicture = 8;

void picture(const QString& path, const QColor& colour) {
    QImage image(320, 200, QImage::Format_RGB32);
    image.fill(colour);
    QVERIFY(image.save(path));
}

QString hex(const QColor& c) {
    return c.name().mid(1);
}

// The file that is not UTF-8, named by its bytes: a QString cannot hold it.
QByteArray notUtf8Name(const QString& folder) {
    return QFile::encodeName(folder) + "/bad-\xFF\xFE-name.png";
}

// The collection, good pictures included, in `folder`; returns the paths of
// the files in it that Qt can name (not the one whose name is not UTF-8),
// and of the ones outside it that are listed. With `damagedSamples`, also
// every format's sample cut after its first bytes, and some cut or damaged
// in their data.
QStringList makeCollection(const QString& folder, bool damagedSamples) {
    QStringList paths;
    if (!QDir().mkpath(folder + "/samples"))
        return paths;
    QByteArray cut;
    if (damagedSamples) {
        QString error;
        const QStringList samples = makeSamples(folder + "/samples", QSize(64, 48), &error);
        if (!error.isEmpty())
            return paths;
        // Files cut in their data or damaged there often still show, for a
        // second each, so only one of each format is cut and damaged so.
        const QStringList oneEach{"jpeg.jpg", "png-rgb-8.png", "gif-8bit.gif", "webp.webp",
                                  "heic.heic"};
        for (const QString& name : samples) {
            const QByteArray bytes = readFile(folder + "/samples/" + name);
            writeFile(folder + "/head-" + name, bytes.left(20));
            if (!oneEach.contains(name))
                continue;
            writeFile(folder + "/half-" + name, bytes.left(bytes.size() / 2));
            QByteArray damaged = bytes;
            for (qsizetype i = damaged.size() / 3; i < damaged.size(); i += 7)
                damaged[i] = char(damaged[i] ^ 0x5A);
            writeFile(folder + "/damaged-" + name, damaged);
        }
        cut = readFile(folder + "/half-png-rgb-8.png");
    } else {
        picture(folder + "/samples/red.png", Qt::red);
        cut = readFile(folder + "/samples/red.png");
        cut.truncate(cut.size() / 2);
    }
    QDir(folder + "/samples").removeRecursively();
    writeFile(folder + "/empty.jpg", {});
    writeFile(folder + "/empty.png", {});
    writeFile(folder + "/words.gif", "no picture at all\n");
    // The two bytes of a bitmap's signature, then 10 GB of nothing.
    writeFile(folder + "/huge.bmp", "BM");
    QFile::resize(folder + "/huge.bmp", qint64(10) << 30);
    writeFile(folder + "/huge.jpg", "\xFF\xD8\xFF");
    QFile::resize(folder + "/huge.jpg", qint64(10) << 30);
    QFile::link("/dev/zero", folder + "/zero.png");
    mkfifo(QFile::encodeName(folder + "/pipe.jpg").constData(), 0600);
    const QByteArray notUtf8 = notUtf8Name(folder);
    const int fd = ::open(notUtf8.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const bool written = fd >= 0 && ::write(fd, cut.constData(), size_t(cut.size())) == cut.size();
    if (fd >= 0)
        ::close(fd);
    if (!written)
        return paths;
    picture(folder + "/good-1.png", kListedPictureColour);
    picture(folder + "/good-2.png", kSecondColour);
    // What the show will find gone or changed when it gets there.
    picture(folder + "/later-deleted.png", Qt::red);
    picture(folder + "/later-a-pipe.png", Qt::red);
    picture(folder + "/later-zero.png", Qt::red);
    for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::System, QDir::Name))
        paths << folder + "/" + name;
    paths << folder + "/missing.png" << folder + "/samples";
    return paths;
}

// Deletes the listed later-deleted.png and puts a named pipe and a link to
// /dev/zero in the place of the other two; false when one of them fails.
bool changeListedFiles(const QString& folder) {
    return QFile::remove(folder + "/later-deleted.png") &&
           QFile::remove(folder + "/later-a-pipe.png") &&
           mkfifo(QFile::encodeName(folder + "/later-a-pipe.png").constData(), 0600) == 0 &&
           QFile::remove(folder + "/later-zero.png") &&
           QFile::link("/dev/zero", folder + "/later-zero.png");
}

// Writes the show's settings and its list under `config` (the folder the
// program takes for XDG_CONFIG_HOME): the collection listed picture by
// picture, or its folder; in order, a second a picture, each as soon as the
// one before, and centred (placed at random, a picture may miss the pixel
// looked at, and the test waits a lap for it). Returns the settings file.
QString writeShow(const QString& config, const QString& collection, const QStringList& paths,
                  bool folderList) {
    const QString settings = config + "/Quorin/Vemra64";
    if (!QDir().mkpath(settings))
        return {};
    QByteArray list;
    for (const QString& path : folderList ? QStringList{collection} : paths)
        list += QFile::encodeName(path) + "\r\n";
    writeFile(settings + (folderList ? "/ImgSlst2.lst" : "/ImgSlst1.lst"), list);
    const QString ini = settings + "/Vemra64.ini";
    writeFile(ini, QStringLiteral("[ImgSaver]\r\norder=0\r\njikan=1\r\npostion=0\r\nhowtosel=%1\r\n"
                                  "WorkFolder=%2\r\n")
                       .arg(folderList ? 1 : 0)
                       .arg(settings)
                       .toUtf8());
    return ini;
}

// The entries a render log started, in order, their paths made file names.
// The name that is not UTF-8 cannot come back through the log's text: it is
// told by the rest of it.
QList<RenderedEntry> entriesOf(const QByteArray& log) {
    QList<RenderedEntry> entries = renderedEntries(log);
    for (RenderedEntry& e : entries) {
        e.path = QFileInfo(e.path).fileName();
        if (e.path.startsWith("bad-") && e.path.endsWith("-name.png"))
            e.path = "bad-?-name.png";
    }
    return entries;
}

// The pictures of a folder in the order a show meets them: kind by kind
// (JPEG, BMP, DIB, GIF, PNG, WebP, TIFF, icon, HEIC), each kind by name.
QStringList folderOrder(QStringList names) {
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
        return a.compare(b, Qt::CaseInsensitive) < 0;
    });
    const QStringList kinds{"jp", "bmp", "dib", "gif", "png", "webp", "tif", "ico", "heic"};
    QStringList order;
    for (const QString& kind : kinds)
        for (const QString& name : names) {
            const QString suffix = name.section('.', -1).toLower();
            if (kind == "jp" || kind == "tif" ? suffix.startsWith(kind) : suffix == kind)
                order << name;
        }
    return order;
}

} // namespace

class TestX11HostileFiles : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void skipsWhatItCannotShow_data();
    void skipsWhatItCannotShow();
    void windowGoesRoundAndEndsOnClick_data();
    void windowGoesRoundAndEndsOnClick();
    void cleanupTestCase();

private:
    // Waits until the middle of the screen shows `colour`.
    bool waitForColour(const QColor& colour, int ms);

    XvfbServer m_xvfb;
    QString m_program;
    QTemporaryDir m_dir;
};

void TestX11HostileFiles::initTestCase() {
    m_program = qEnvironmentVariable("VEMRA_PROGRAM");
    QVERIFY2(QFileInfo(m_program).isExecutable(), "VEMRA_PROGRAM must name the built program");
    QVERIFY2(!QStandardPaths::findExecutable("xdotool").isEmpty(),
             "xdotool missing: run scripts/install-deps");
    QString error;
    QVERIFY2(m_xvfb.start("640x480x24", &error), qPrintable(error));
}

bool TestX11HostileFiles::waitForColour(const QColor& colour, int ms) {
    return m_xvfb.waitForRootPixel(320, 240, hex(colour), ms) == hex(colour);
}

void TestX11HostileFiles::skipsWhatItCannotShow_data() {
    QTest::addColumn<bool>("folderList");
    QTest::newRow("a picture list") << false;
    QTest::newRow("a folder list") << true;
}

void TestX11HostileFiles::skipsWhatItCannotShow() {
    QFETCH(bool, folderList);
    const QString config = m_dir.filePath(folderList ? "render-folders" : "render-pictures");
    const QString collection = config + "/collection";
    const QStringList paths = makeCollection(collection, true);
    QVERIFY(paths.size() > 60);
    const QString ini = writeShow(config, collection, paths, folderList);
    QVERIFY(!ini.isEmpty());

    // The first two frames go into named pipes, which the tool cannot open
    // until they are read: once the first is read the collection is listed,
    // and the show goes no further than its next entry or two until the
    // second is. The files are changed in between, long before their turn.
    const QString frames = config + "/frames";
    QVERIFY(QDir().mkpath(frames));
    const QStringList pauses{frames + "/frame-00000.png", frames + "/frame-00001.png"};
    for (const QString& pause : pauses)
        QCOMPARE(mkfifo(QFile::encodeName(pause).constData(), 0600), 0);
    const auto readWhole = [](const QString& pipe) {
        QFile f(pipe);
        if (!f.open(QIODevice::ReadOnly))
            return false;
        f.readAll();
        return true;
    };
    std::atomic<bool> changed{false}, done{false};
    std::thread changer([&] {
        if (readWhole(pauses[0])) {
            changed = changeListedFiles(collection);
            readWhole(pauses[1]);
        }
        done = true;
    });
    const int ticks = 2 * int(paths.size()) * kTicksPerPicture + 1;
    const ToolRun run =
        runBuiltTool("VEMRA_RENDER",
                     {"--ini", ini, "--screen", "320x240", "--seed", "1", "--ticks",
                      QString::number(ticks), "--frames", "0-1", "--out", frames, "--log", "-"},
                     60000);
    // A tool that ended before a frame leaves the reader waiting for a writer.
    while (!done) {
        for (const QString& pause : pauses)
            if (const int fd = ::open(QFile::encodeName(pause).constData(), O_WRONLY | O_NONBLOCK);
                fd >= 0)
                ::close(fd);
        std::this_thread::yield();
    }
    changer.join();
    QVERIFY2(!run.timedOut, "the show hung");
    QVERIFY2(run.finished && run.exitCode == 0, run.err.constData());
    QVERIFY(changed);

    // Every lap meets the same entries in the same order: the list's, or
    // the folder's files by kind and name. The folder's include the name
    // that is not UTF-8, which Qt's listing (and so the picture list) leaves
    // out, and not the pipe, nor the link to a device, which are no files.
    QStringList listed;
    for (const QString& path : paths)
        listed << QFileInfo(path).fileName();
    if (folderList) {
        for (const char* notListed : {"missing.png", "samples", "pipe.jpg", "zero.png"})
            listed.removeAll(notListed);
        listed = folderOrder(listed << "bad-?-name.png");
    }
    const QList<RenderedEntry> entries = entriesOf(run.out);
    QVERIFY2(entries.size() >= 2 * listed.size(),
             qPrintable(QStringLiteral("%1 entries tried, a lap is %2")
                            .arg(entries.size())
                            .arg(listed.size())));
    for (qsizetype lap = 0; (lap + 1) * listed.size() <= entries.size(); ++lap) {
        QStringList met;
        for (const RenderedEntry& e : entries.mid(lap * listed.size(), listed.size()))
            met << e.path;
        QCOMPARE(met, listed);
    }

    for (const RenderedEntry& e : entries) {
        const QString what = e.path + ": " + (e.loaded ? "shown" : e.error);
        if (e.path.startsWith("good-"))
            QVERIFY2(e.loaded, qPrintable(what));
        // Cut or damaged in their data: a decoder may make something of them.
        else if (e.path.startsWith("half-") || e.path.startsWith("damaged-") ||
                 e.path.startsWith("bad-"))
            QVERIFY2(e.loaded || !e.error.isEmpty(), qPrintable(what));
        else
            QVERIFY2(!e.loaded && !e.error.isEmpty(), qPrintable(what));
        // Gone, or not a file (some only since the show listed them).
        if (e.path == "later-deleted.png" || e.path == "missing.png" || e.path == "samples")
            QCOMPARE(e.error, QStringLiteral("no such file"));
        if (e.path == "later-a-pipe.png" || e.path == "later-zero.png" || e.path == "pipe.jpg" ||
            e.path == "zero.png")
            QCOMPARE(e.error, QStringLiteral("not a regular file"));
        // Refused by its size, not read.
        if (e.path == "huge.jpg")
            QVERIFY2(e.error.contains("too large"), qPrintable(what));
        // Found by its own bytes, whatever its decoder makes of it.
        if (e.path.startsWith("bad-"))
            QVERIFY2(e.error != "no such file", qPrintable(what));
    }
}

void TestX11HostileFiles::windowGoesRoundAndEndsOnClick_data() {
    QTest::addColumn<bool>("folderList");
    QTest::newRow("a picture list") << false;
    QTest::newRow("a folder list") << true;
}

void TestX11HostileFiles::windowGoesRoundAndEndsOnClick() {
    QFETCH(bool, folderList);
    const QString config = m_dir.filePath(folderList ? "folders" : "pictures");
    const QString collection = config + "/collection";
    const QStringList paths = makeCollection(collection, false);
    QVERIFY(paths.size() > 10);
    QVERIFY(!writeShow(config, collection, paths, folderList).isEmpty());

    QProcess program;
    QProcessEnvironment env = m_xvfb.environment();
    env.insert("XDG_CONFIG_HOME", config);
    program.setProcessEnvironment(env);
    program.setStandardOutputFile(QProcess::nullDevice());
    program.start(m_program, {"/s"});
    QVERIFY(program.waitForStarted(10000));
    const auto stop = qScopeGuard([&] {
        program.kill();
        program.waitForFinished(5000);
    });
    QVERIFY2(waitForColour(kListedPictureColour, 60000), "the first good picture never showed");

    // Listed as pictures, now gone or no longer files.
    QVERIFY(changeListedFiles(collection));

    // Round the whole collection: from the first picture to the second, and
    // from there past every file it cannot show round to the first again.
    QVERIFY2(waitForColour(kSecondColour, 60000), "the second picture never showed");
    QVERIFY2(waitForColour(kListedPictureColour, 60000), "the show did not come round again");
    QVERIFY(program.state() == QProcess::Running);
    m_xvfb.run({"xdotool", "click", "1"});
    QVERIFY2(program.waitForFinished(10000), "a click did not end the show");
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
}

// The temporary folder cannot take away a name that is not UTF-8: it knows
// names only as text.
void TestX11HostileFiles::cleanupTestCase() {
    for (const char* config : {"folders", "pictures", "render-folders", "render-pictures"})
        ::unlink(notUtf8Name(m_dir.filePath(config) + "/collection").constData());
}

QTEST_GUILESS_MAIN(TestX11HostileFiles)
#include "tst_x11_hostile_files.moc"
