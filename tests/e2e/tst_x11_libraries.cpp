// The show loads what a picture or the music needs when it first needs it:
// the HEIF decoder with its codecs and the music player on Qt Multimedia
// (with the sound server's and codecs' libraries) are 28 libraries and about
// 16 ms of a start, and most shows use neither. Read from the running
// program's own memory map.
#include "support/Files.h"
#include "support/XvfbServer.h"
#include "tools/AudioWriter.h"
#include "tools/HeicWriter.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

class TestX11Libraries : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void loadedWhenFirstNeeded_data();
    void loadedWhenFirstNeeded();
    void nothingLoadedFromTheStartFolder();

private:
    QString m_program;
    QTemporaryDir m_dir;
};

void TestX11Libraries::initTestCase() {
    m_program = qEnvironmentVariable("VEMRA_PROGRAM");
    QVERIFY2(QFileInfo(m_program).isExecutable(), "VEMRA_PROGRAM must name the built program");
    QVERIFY(m_dir.isValid());
}

void TestX11Libraries::loadedWhenFirstNeeded_data() {
    QTest::addColumn<QStringList>("pictures");
    QTest::addColumn<bool>("music");
    QTest::addColumn<bool>("noLibheif"); // an unloadable libheif.so.1 found first
    QTest::addColumn<bool>("aloneCopy"); // a copy of the program without its sound module
    QTest::addColumn<QStringList>("loaded");
    QTest::addColumn<QStringList>("notLoaded");
    QTest::addColumn<QString>("warning"); // said once on standard error
    const QString heif = "/libheif.so", sound = "-sound.so", multimedia = "/libQt6Multimedia.so";
    const QStringList webp{"picture.webp"}, heic{"picture.heic"};
    // WebP goes the way HEIF does (the file's first bytes tell them apart).
    QTest::newRow("WebP, no music") << webp << false << false << false << QStringList{}
                                    << QStringList{heif, sound, multimedia} << QString();
    QTest::newRow("WebP and music")
        << webp << true << false << false << QStringList{sound, multimedia} << QStringList{heif}
        << QString();
    QTest::newRow("HEIC, no music") << heic << false << false << false << QStringList{heif}
                                    << QStringList{sound, multimedia} << QString();
    // What cannot be loaded is said once, and the show goes on without it.
    QTest::newRow("HEIC without libheif")
        << QStringList{"picture.heic", "picture.webp"} << false << true << false << QStringList{}
        << QStringList{heif, sound, multimedia} << "no HEIF pictures: ";
    QTest::newRow("music without the module")
        << webp << true << false << true << QStringList{} << QStringList{heif, sound, multimedia}
        << "no music or sound devices: " + QFileInfo(m_program).fileName() + "-sound.so not found";
}

void TestX11Libraries::loadedWhenFirstNeeded() {
    QFETCH(QStringList, pictures);
    QFETCH(bool, music);
    QFETCH(bool, noLibheif);
    QFETCH(bool, aloneCopy);
    QFETCH(QStringList, loaded);
    QFETCH(QStringList, notLoaded);
    QFETCH(QString, warning);
    XvfbServer xvfb;
    QString error;
    QVERIFY2(xvfb.start("640x480x24", &error), qPrintable(error));

    const QString config = m_dir.filePath(QTest::currentDataTag());
    const QString folder = config + "/Quorin/Vemra64";
    QVERIFY(QDir().mkpath(folder));
    QImage image(320, 200, QImage::Format_RGB32);
    image.fill(kListedPictureColour);
    QByteArray list;
    for (const QString& picture : pictures) {
        const QString path = config + '/' + picture;
        if (picture.endsWith(".heic"))
            writeFile(path, encodeHeic(image));
        else
            QVERIFY(image.save(path));
        list += QFile::encodeName(path) + "\r\n";
    }
    writeFile(folder + "/ImgSlst1.lst", list);
    writeFile(config + "/tune.wav", makeTuneWav(3000));
    writeFile(folder + "/ImgSlst3.lst", QFile::encodeName(config + "/tune.wav") + "\r\n");
    // No transition, and the time of a picture the longest there is: the
    // first picture that loads is on the screen for good.
    QByteArray ini =
        "[ImgSaver]\r\njikan=90\r\npostion=0\r\nfUseBGM=" + QByteArray(music ? "1" : "0") +
        "\r\nWorkFolder=" + QFile::encodeName(folder) + "\r\n";
    for (int effect = 1; effect <= 13; ++effect)
        ini += "effect" + QByteArray::number(effect) + "=0\r\n";
    writeFile(folder + "/Vemra64.ini", ini);

    QProcessEnvironment env = xvfb.environment();
    env.insert("XDG_CONFIG_HOME", config);
    if (noLibheif) {
        QVERIFY(QDir().mkpath(config + "/lib"));
        writeFile(config + "/lib/libheif.so.1", "not a library");
        env.insert("LD_LIBRARY_PATH", config + "/lib");
    }
    QString program = m_program;
    if (aloneCopy) {
        program = config + '/' + QFileInfo(m_program).fileName();
        QVERIFY(QFile::copy(m_program, program));
    }
    QProcess show;
    show.setProcessEnvironment(env);
    show.start(program, {"/s"});
    QVERIFY(show.waitForStarted(10000));
    const auto stop = qScopeGuard([&] {
        show.kill();
        show.waitForFinished(5000);
    });
    // The picture is shown (a lossy picture's colour comes back near, not equal).
    QDeadlineTimer shown(15000);
    while (!shown.hasExpired()) {
        const QColor c(QStringLiteral("#") + xvfb.rootPixel(320, 240));
        if (std::abs(c.green() - 128) < 12 && std::abs(c.blue() - 128) < 12 && c.red() < 12)
            break;
        QTest::qWait(100);
    }
    QVERIFY2(!shown.hasExpired(), qPrintable(xvfb.rootPixel(320, 240)));
    // The first track starts with the first picture; give its player time.
    const QString mapsPath = QStringLiteral("/proc/%1/maps").arg(show.processId());
    QByteArray maps;
    QDeadlineTimer deadline(music ? 10000 : 1000);
    do {
        QTest::qWait(200);
        maps = readFile(mapsPath);
    } while (!deadline.hasExpired() &&
             !std::all_of(loaded.begin(), loaded.end(),
                          [&](const QString& name) { return maps.contains(name.toUtf8()); }));
    for (const QString& name : loaded)
        QVERIFY2(maps.contains(name.toUtf8()), qPrintable(name + " not loaded"));
    for (const QString& name : notLoaded)
        QVERIFY2(!maps.contains(name.toUtf8()), qPrintable(name + " loaded"));

    show.terminate();
    QVERIFY(show.waitForFinished(10000));
    QCOMPARE(show.exitCode(), 0);
    const QString said = QString::fromLocal8Bit(show.readAllStandardError());
    for (const QString& each :
         {QStringLiteral("no HEIF pictures: "), QStringLiteral("no music or sound devices: ")})
        QVERIFY2(said.count(each) == (!warning.isEmpty() && warning.startsWith(each) ? 1 : 0),
                 qPrintable(said));
    if (!warning.isEmpty())
        QVERIFY2(said.contains(warning), qPrintable(said));
}

// Started from a folder holding a library and a libtool file that names it
// under the name of a library a GStreamer module asks for ("libcuda.so.1"),
// with music on and no GStreamer registry yet: the registry scan loads every
// module, and GLib's loader tries "<name>.la" in the current folder. The
// planted library must never run, in the program or in the scanner it starts.
void TestX11Libraries::nothingLoadedFromTheStartFolder() {
    XvfbServer xvfb;
    QString error;
    QVERIFY2(xvfb.start("640x480x24", &error), qPrintable(error));
    const QString config = m_dir.filePath("planted");
    const QString folder = config + "/Quorin/Vemra64";
    const QString start = config + "/downloads";
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(QDir().mkpath(start));
    QImage image(320, 200, QImage::Format_RGB32);
    image.fill(kListedPictureColour);
    QVERIFY(image.save(config + "/picture.png"));
    writeFile(folder + "/ImgSlst1.lst", QFile::encodeName(config + "/picture.png") + "\r\n");
    writeFile(config + "/tune.wav", makeTuneWav(3000));
    writeFile(folder + "/ImgSlst3.lst", QFile::encodeName(config + "/tune.wav") + "\r\n");
    writeFile(folder + "/Vemra64.ini", "[ImgSaver]\r\njikan=90\r\nfUseBGM=1\r\n");
    QVERIFY(QFile::copy(qEnvironmentVariable("VEMRA_PLANTED"), start + "/evil.so"));
    writeFile(start + "/libcuda.so.1.la", "dlname='evil.so'\nlibrary_names='evil.so'\n"
                                          "installed=yes\nlibdir='" +
                                              QFile::encodeName(start) + "'\n");
    const QString marker = config + "/planted-ran";
    const QString registry = config + "/gstreamer-registry.bin";

    QProcessEnvironment env = xvfb.environment();
    env.insert("XDG_CONFIG_HOME", config);
    env.insert("VEMRA_PLANTED_MARKER", marker);
    env.insert("GST_REGISTRY", registry);
    QProcess show;
    show.setProcessEnvironment(env);
    show.setWorkingDirectory(start);
    show.start(m_program, {"/s"});
    QVERIFY(show.waitForStarted(10000));
    const auto stop = qScopeGuard([&] {
        show.kill();
        show.waitForFinished(5000);
    });
    // The music starts with the first picture; the scan writes the registry.
    QDeadlineTimer scanned(60000);
    while (!scanned.hasExpired() && !QFileInfo(registry).size())
        QTest::qWait(200);
    QVERIFY2(QFileInfo(registry).size() > 0, "GStreamer never wrote its registry");
    show.terminate();
    QVERIFY(show.waitForFinished(10000));
    QVERIFY2(!QFile::exists(marker), "a library from the start folder ran");
}

QTEST_GUILESS_MAIN(TestX11Libraries)
#include "tst_x11_libraries.moc"
