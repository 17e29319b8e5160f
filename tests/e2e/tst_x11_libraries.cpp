// The show loads what a picture or the music needs when it first needs it:
// the HEIF decoder with its codecs and the music player on Qt Multimedia
// (with the sound server's and codecs' libraries) cost more to load than the
// rest of a start, and most shows use neither. Read from the running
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
    QTest::addColumn<QString>("picture");
    QTest::addColumn<bool>("music");
    QTest::addColumn<QStringList>("loaded");
    QTest::addColumn<QStringList>("notLoaded");
    const QString heif = "/libheif.so", sound = "-sound.so", multimedia = "/libQt6Multimedia.so";
    // WebP goes the way HEIF does (the file's first bytes tell them apart).
    QTest::newRow("WebP, no music")
        << "picture.webp" << false << QStringList{} << QStringList{heif, sound, multimedia};
    QTest::newRow("WebP and music")
        << "picture.webp" << true << QStringList{sound, multimedia} << QStringList{heif};
    QTest::newRow("HEIC, no music")
        << "picture.heic" << false << QStringList{heif} << QStringList{sound, multimedia};
}

void TestX11Libraries::loadedWhenFirstNeeded() {
    QFETCH(QString, picture);
    QFETCH(bool, music);
    QFETCH(QStringList, loaded);
    QFETCH(QStringList, notLoaded);
    XvfbServer xvfb;
    QString error;
    QVERIFY2(xvfb.start("640x480x24", &error), qPrintable(error));

    const QString config = m_dir.filePath(QTest::currentDataTag());
    const QString folder = config + "/Quorin/Vemra64";
    const QString path = config + '/' + picture;
    QVERIFY(QDir().mkpath(folder));
    if (picture.endsWith(".heic")) {
        QImage image(320, 200, QImage::Format_RGB32);
        image.fill(kListedPictureColour);
        writeFile(path, encodeHeic(image));
        writeFile(folder + "/ImgSlst1.lst", QFile::encodeName(path) + "\r\n");
    } else {
        listOnePicture(path, folder);
    }
    writeFile(config + "/tune.wav", makeTuneWav(3000));
    writeFile(folder + "/ImgSlst3.lst", QFile::encodeName(config + "/tune.wav") + "\r\n");
    // Drawn whole at once and kept: the one picture is on the screen for good.
    QByteArray ini =
        "[ImgSaver]\r\njikan=90\r\npostion=0\r\nfUseBGM=" + QByteArray(music ? "1" : "0") +
        "\r\nWorkFolder=" + QFile::encodeName(folder) + "\r\n";
    for (int effect = 1; effect <= 13; ++effect)
        ini += "effect" + QByteArray::number(effect) + "=0\r\n";
    writeFile(folder + "/Vemra64.ini", ini);

    QProcessEnvironment env = xvfb.environment();
    env.insert("XDG_CONFIG_HOME", config);
    QProcess program;
    program.setProcessEnvironment(env);
    program.start(m_program, {"/s"});
    QVERIFY(program.waitForStarted(10000));
    const auto stop = qScopeGuard([&] {
        program.kill();
        program.waitForFinished(5000);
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
    const QString mapsPath = QStringLiteral("/proc/%1/maps").arg(program.processId());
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

    program.terminate();
    QVERIFY(program.waitForFinished(10000));
    QCOMPARE(program.exitCode(), 0);
}

QTEST_GUILESS_MAIN(TestX11Libraries)
#include "tst_x11_libraries.moc"
