// Every effect's steps on a full-screen picture: the slowest and the mean
// step, beside one full-frame copy of the surface (the floor of an effect that
// touches the whole picture), and the toned copy of the start image.
#include "effects/Effects.h"
#include "images/Imgcont1.h"
#include "platform/Clock.h"
#include "slideshow/Slideshow.h"
#include "support/TestHost.h"
#include "tools/SampleMaker.h"

#include <QElapsedTimer>
#include <QPainter>
#include <QtTest>

namespace {
double msSince(const QElapsedTimer& t) {
    return double(t.nsecsElapsed()) / 1e6;
}
} // namespace

class BenchEffects : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { CreateImageLoader(); }
    void effects_data() {
        QTest::addColumn<QSize>("size");
        QTest::newRow("3840x2160") << QSize(3840, 2160);
        QTest::newRow("1920x1080") << QSize(1920, 1080);
    }
    void effects() {
        QFETCH(QSize, size);
        TestHost host;
        TSlideshow show(host);
        const QImage picture = samplePicture(size).convertToFormat(QImage::Format_BGR888);
        show.Image1.bitmap.assign(picture, PixelFormat::pf24bit);
        show.ImgWidth = size.width();
        show.ImgHeight = size.height();
        show.EffectTicks = 24;
        show.TicksPerImage = 40;
        show.Surface = QImage(size, QImage::Format_RGB32);
        show.Surface.fill(Qt::black);
        show.ScreenSaverSettings.StartImage = 2;
        show.PictureImage();

        // The floor: one whole-frame copy onto the surface.
        QElapsedTimer t;
        double copyMs = 1e9;
        for (int i = 0; i < 5; ++i) {
            t.start();
            QPainter p(&show.Surface);
            p.setCompositionMode(QPainter::CompositionMode_Source);
            p.drawImage(0, 0, show.Image1.display);
            p.end();
            copyMs = qMin(copyMs, msSince(t));
        }
        double tonedMs = 1e9;
        for (int i = 0; i < 3; ++i) {
            Bitmap toned;
            t.start();
            QVERIFY(ImageLoader->MakeTonedCopy(toned, show.Image1.bitmap, 1));
            tonedMs = qMin(tonedMs, msSince(t));
        }
        qInfo("%dx%d: full-frame copy %.1f ms; toned copy %.1f ms (%.1f copies)", size.width(), size.height(),
              copyMs, tonedMs, tonedMs / copyMs);
        const TRect erase{0, 0, size.width(), size.height()};
        for (int effect = 1; effect <= 13; ++effect) {
            double slowest = 0, sum = 0, slowestAfterStart = 0;
            platform::seedRandom(1);
            for (int c = 0; c <= show.EffectTicks; ++c) {
                t.start();
                EffectStep(show, effect, 0, 0, c, erase);
                const double ms = msSince(t);
                slowest = qMax(slowest, ms);
                if (c > 0)
                    slowestAfterStart = qMax(slowestAfterStart, ms);
                sum += ms;
            }
            qInfo("  effect %2d: slowest step %6.1f ms (after step 0: %6.1f ms, %.1f copies), mean %5.1f ms",
                  effect, slowest, slowestAfterStart, slowestAfterStart / copyMs, sum / (show.EffectTicks + 1));
        }
    }
};

QTEST_MAIN(BenchEffects)
#include "bench_effects.moc"
