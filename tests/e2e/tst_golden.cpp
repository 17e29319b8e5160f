// One mid-transition frame of every effect through the render tool, against
// frames kept in the source tree. Set VEMRA_UPDATE_GOLDEN=1 to rewrite them
// after a deliberate change, and look at them before committing.
#include "support/BuiltTool.h"
#include "support/Files.h"
#include "support/ImageCompare.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QtTest>

class TestGolden : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void midTransition_data();
    void midTransition();

private:
    QTemporaryDir m_dir;
};

void TestGolden::initTestCase() {
    QImage picture(160, 120, QImage::Format_RGB32);
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 160; ++x)
            picture.setPixel(x, y, qRgb(40 + x, 10 + 2 * y, 200 - x + y / 4));
    QVERIFY(picture.save(m_dir.filePath("picture.png")));
    writeFile(m_dir.filePath("ImgSlst1.lst"),
              QFile::encodeName(m_dir.filePath("picture.png")) + "\r\n");
}

void TestGolden::midTransition_data() {
    QTest::addColumn<int>("effect");
    for (int e = 1; e <= 13; ++e)
        QTest::newRow(qPrintable(QStringLiteral("effect %1").arg(e))) << e;
}

void TestGolden::midTransition() {
    QFETCH(int, effect);
    const QString ini = m_dir.filePath(QStringLiteral("effect%1.ini").arg(effect));
    // Two seconds at 125 ms: 16 ticks a picture, the transition on steps 0 to 8.
    QByteArray settings = "[ImgSaver]\r\npostion=0\r\nStartImage=2\r\njikan=2\r\n";
    for (int e = 1; e <= 13; ++e)
        settings += QStringLiteral("effect%1=%2\r\n").arg(e).arg(e == effect ? 1 : 0).toUtf8();
    writeFile(ini, settings);
    const QString out = m_dir.filePath(QStringLiteral("out%1").arg(effect));
    const ToolRun render =
        runBuiltTool("VEMRA_RENDER", {"--ini", ini, "--screen", "200x150", "--seed", "1", "--ticks",
                                      "5", "--frames", "4", "--out", out});
    QVERIFY2(render.finished, render.err.constData());
    QCOMPARE(render.exitCode, 0);
    const QImage frame =
        QImage(QDir(out).filePath("frame-00004.png")).convertToFormat(QImage::Format_RGB32);
    QCOMPARE(frame.size(), QSize(200, 150));

    const QString golden =
        QStringLiteral(VEMRA_GOLDEN_DIR "/effect-%1.png").arg(effect, 2, 10, QLatin1Char('0'));
    if (qEnvironmentVariableIsSet("VEMRA_UPDATE_GOLDEN")) {
        QVERIFY(frame.save(golden));
        QSKIP("golden frame rewritten");
    }
    const QImage expected = QImage(golden).convertToFormat(QImage::Format_RGB32);
    QVERIFY2(!expected.isNull(), qPrintable(golden));
    // Every shape is rasterised by the project's own pixel-centre rule, edges
    // included: a frame matches its golden one pixel for pixel.
    const QString diff = compareImages(frame, expected);
    QVERIFY2(diff.isEmpty(), qPrintable(diff));
}

QTEST_GUILESS_MAIN(TestGolden)
#include "tst_golden.moc"
