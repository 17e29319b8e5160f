// How the show reaches the screen: from memory shared with the X server
// where it can, through Qt where it cannot (no MIT-SHM, a display reached
// over TCP, which cannot carry the memory's descriptor). Either way the
// picture shows, even without a transition to draw it again after the
// window first appears, and a part of the window uncovered by another
// window is drawn again, never left showing what covered it: from its own
// surface the window takes the repaint as a wipe (black until the next
// picture); through Qt, Qt's copy of the window shows the picture again.
#include "support/Files.h"
#include "support/XvfbServer.h"

#include <QDir>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

class TestX11Drawing : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void pictureShownAndUncoveredPartsRedrawn_data();
    void pictureShownAndUncoveredPartsRedrawn();

private:
    QString m_program;
    QTemporaryDir m_dir;
};

void TestX11Drawing::initTestCase() {
    m_program = qEnvironmentVariable("VEMRA_PROGRAM");
    QVERIFY2(QFileInfo(m_program).isExecutable(), "VEMRA_PROGRAM must name the built program");
    QVERIFY(m_dir.isValid());
}

void TestX11Drawing::pictureShownAndUncoveredPartsRedrawn_data() {
    QTest::addColumn<QStringList>("serverOptions");
    QTest::addColumn<bool>("overTcp");
    QTest::addColumn<bool>("sharedSurface");
    QTest::addColumn<QString>("uncovered");
    QTest::newRow("shared memory") << QStringList{} << false << true << "000000";
    QTest::newRow("no MIT-SHM") << QStringList{"-extension", "MIT-SHM"} << false << false
                                << "008080";
    QTest::newRow("over TCP") << QStringList{"-listen", "tcp"} << true << false << "008080";
}

void TestX11Drawing::pictureShownAndUncoveredPartsRedrawn() {
    QFETCH(QStringList, serverOptions);
    QFETCH(bool, overTcp);
    QFETCH(bool, sharedSurface);
    QFETCH(QString, uncovered);
    XvfbServer xvfb;
    QString error;
    QVERIFY2(xvfb.start("640x480x24", &error, false, serverOptions), qPrintable(error));
    QProcessEnvironment env = xvfb.environment();
    if (overTcp)
        env.insert("DISPLAY", "localhost" + xvfb.display());

    const QString config = m_dir.filePath(QTest::currentDataTag());
    const QString folder = config + "/Quorin/Vemra64";
    listOnePicture(m_dir.filePath("picture.png"), folder);
    // One picture, centred (160,140 to 480,340), drawn whole at once (no
    // transition) and kept for the longest time.
    QByteArray ini =
        "[ImgSaver]\r\njikan=90\r\npostion=0\r\nWorkFolder=" + QFile::encodeName(folder) + "\r\n";
    for (int effect = 1; effect <= 13; ++effect)
        ini += "effect" + QByteArray::number(effect) + "=0\r\n";
    writeFile(folder + "/Vemra64.ini", ini);
    env.insert("XDG_CONFIG_HOME", config);
    QProcess program;
    program.setProcessEnvironment(env);
    program.start(m_program, {"/s"});
    QVERIFY(program.waitForStarted(10000));
    const auto stop = qScopeGuard([&] {
        program.kill();
        program.waitForFinished(5000);
    });
    QCOMPARE(xvfb.waitForRootPixel(320, 240, "008080", 15000), QStringLiteral("008080"));
    const QByteArray maps = readFile(QStringLiteral("/proc/%1/maps").arg(program.processId()));
    QCOMPARE(maps.contains("vemra-surface"), sharedSurface);

    // A grey window over the top left of the picture (10,10 to 410,310), then gone.
    QProcess cover;
    cover.setProcessEnvironment(xvfb.environment());
    cover.start(qEnvironmentVariable("VEMRA_HOST_WINDOW"), {"400x300"});
    QVERIFY(cover.waitForStarted(10000));
    QVERIFY(cover.waitForReadyRead(10000));
    QCOMPARE(xvfb.waitForRootPixel(200, 200, "808080", 10000), QStringLiteral("808080"));
    cover.write("destroy\n");
    QVERIFY(cover.waitForReadyRead(10000));
    QCOMPARE(xvfb.waitForRootPixel(200, 200, uncovered, 10000), uncovered);
    // The part never covered still shows the picture.
    QCOMPARE(xvfb.rootPixel(450, 320), QStringLiteral("008080"));
    cover.closeWriteChannel();
    QVERIFY(cover.waitForFinished(10000));

    program.terminate();
    QVERIFY(program.waitForFinished(10000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
}

QTEST_GUILESS_MAIN(TestX11Drawing)
#include "tst_x11_drawing.moc"
