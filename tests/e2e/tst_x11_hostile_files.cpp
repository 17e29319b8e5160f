// The show over a collection that holds everything a real disk can: cut and
// damaged files of every format, zero-byte files, a 10 GB sparse file named
// like a picture, links to /dev/zero, named pipes, a name that is not UTF-8,
// and files deleted or replaced by a pipe after the show has listed them.
// It skips what it cannot show and goes round to its pictures again, and the
// first click ends it.
#include "tools/SampleMaker.h"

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

namespace {

const QColor kSecondColour = Qt::darkMagenta;

void picture(const QString& path, const QColor& colour) {
    QImage image(320, 200, QImage::Format_RGB32);
    image.fill(colour);
    QVERIFY(image.save(path));
}

QString hex(const QColor& c) {
    return c.name().mid(1);
}

} // namespace

class TestX11HostileFiles : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void showSkipsWhatItCannotShow_data();
    void showSkipsWhatItCannotShow();
    void cleanupTestCase();

private:
    // Waits until the middle of the screen shows `colour`.
    bool waitForColour(const QColor& colour, int ms);
    // The collection, good pictures included, in `folder`; returns the
    // paths of the files in it, and of the ones outside it that are listed.
    QStringList makeCollection(const QString& folder);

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

QStringList TestX11HostileFiles::makeCollection(const QString& folder) {
    QStringList paths;
    if (!QDir().mkpath(folder + "/samples"))
        return paths;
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
    // Made from its bytes: a QString cannot hold a name that is not UTF-8.
    const QByteArray notUtf8 = QFile::encodeName(folder) + "/bad-\xFF\xFE-name.png";
    const QByteArray png = readFile(folder + "/half-png-rgb-8.png");
    const int fd = ::open(notUtf8.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const bool written = fd >= 0 && ::write(fd, png.constData(), size_t(png.size())) == png.size();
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

void TestX11HostileFiles::showSkipsWhatItCannotShow_data() {
    QTest::addColumn<bool>("folderList");
    QTest::newRow("a picture list") << false;
    QTest::newRow("a folder list") << true;
}

void TestX11HostileFiles::showSkipsWhatItCannotShow() {
    QFETCH(bool, folderList);
    const QString config = m_dir.filePath(folderList ? "folders" : "pictures");
    const QString settings = config + "/Quorin/Vemra64";
    const QString collection = config + "/collection";
    QVERIFY(QDir().mkpath(settings));
    const QStringList paths = makeCollection(collection);
    QVERIFY(paths.size() > 60);
    QByteArray list;
    for (const QString& path : folderList ? QStringList{collection} : paths)
        list += QFile::encodeName(path) + "\r\n";
    writeFile(settings + (folderList ? "/ImgSlst2.lst" : "/ImgSlst1.lst"), list);
    // In order, a second a picture, and each as soon as the one before.
    writeFile(settings + "/Vemra64.ini",
              QStringLiteral("[ImgSaver]\r\norder=0\r\njikan=1\r\nhowtosel=%1\r\nWorkFolder=%2\r\n")
                  .arg(folderList ? 1 : 0)
                  .arg(settings)
                  .toUtf8());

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
    // In a folder's own order the good pictures may come after every slow file.
    QVERIFY2(waitForColour(kListedPictureColour, 120000), "the first good picture never showed");

    // Listed as pictures, now gone or no longer files.
    QVERIFY(QFile::remove(collection + "/later-deleted.png"));
    QVERIFY(QFile::remove(collection + "/later-a-pipe.png"));
    QCOMPARE(mkfifo(QFile::encodeName(collection + "/later-a-pipe.png").constData(), 0600), 0);
    QVERIFY(QFile::remove(collection + "/later-zero.png"));
    QVERIFY(QFile::link("/dev/zero", collection + "/later-zero.png"));

    // Round the whole collection, whatever its order: from the first
    // picture to the second, and from there round to the first again.
    QVERIFY2(waitForColour(kSecondColour, 120000), "the second picture never showed");
    QVERIFY2(waitForColour(kListedPictureColour, 120000), "the show did not come round again");
    QVERIFY(program.state() == QProcess::Running);
    m_xvfb.run({"xdotool", "click", "1"});
    QVERIFY2(program.waitForFinished(10000), "a click did not end the show");
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
}

// The temporary folder cannot take away a name that is not UTF-8: it knows
// names only as text.
void TestX11HostileFiles::cleanupTestCase() {
    for (const char* config : {"folders", "pictures"})
        ::unlink((QFile::encodeName(m_dir.filePath(config)) + "/collection/bad-\xFF\xFE-name.png")
                     .constData());
}

QTEST_GUILESS_MAIN(TestX11HostileFiles)
#include "tst_x11_hostile_files.moc"
