// The picture-change tick of the render tool for a 6000x4000 JPEG on a
// 1920x1080 screen, centred and fitted: the "ms" the tool logs for tick 0.
#include "tools/SampleMaker.h"

#include <QFile>
#include <QImageWriter>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

class BenchRender : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QImageWriter writer(m_dir.filePath("photo.jpg"), "jpeg");
        writer.setQuality(90);
        QVERIFY(writer.write(samplePicture(QSize(6000, 4000))));
        QFile list(m_dir.filePath("ImgSlst1.lst"));
        QVERIFY(list.open(QIODevice::WriteOnly));
        list.write(QFile::encodeName(m_dir.filePath("photo.jpg")) + "\r\n");
    }
    void pictureChangeTick_data() {
        QTest::addColumn<int>("postion");
        QTest::newRow("centred") << 0;
        QTest::newRow("fitted") << 2;
    }
    void pictureChangeTick() {
        QFETCH(int, postion);
        const QString ini = m_dir.filePath(QStringLiteral("show%1.ini").arg(postion));
        QFile f(ini);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QStringLiteral("[ImgSaver]\r\npostion=%1\r\nfDispFname=1\r\n").arg(postion).toUtf8());
        f.close();
        QList<double> ms;
        for (int run = 0; run < 3; ++run) {
            QProcess render;
            render.start(qEnvironmentVariable("VEMRA_RENDER", "build/vemra-render"),
                         {"--ini", ini, "--screen", "1920x1080", "--ticks", "2", "--seed", "1", "--log", "-"});
            QVERIFY(render.waitForFinished(120000));
            QCOMPARE(render.exitCode(), 0);
            const QByteArray first = render.readAllStandardOutput().split('\n').first();
            ms << QJsonDocument::fromJson(first).object()["ms"].toDouble();
        }
        std::sort(ms.begin(), ms.end());
        qInfo("picture-change tick, %s: median %.1f ms (runs %.1f, %.1f, %.1f)",
              postion ? "fitted" : "centred", ms[1], ms[0], ms[1], ms[2]);
    }

private:
    QTemporaryDir m_dir;
};

QTEST_MAIN(BenchRender)
#include "bench_render.moc"
