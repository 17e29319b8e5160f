// Every effect's steps on a full-screen picture, set up as the program sets
// them up (the grey copy made ahead by the decoding thread): the slowest
// step of each effect, in milliseconds and as a multiple of one full-frame
// copy of the surface measured in the same run (the floor of an effect that
// touches the whole picture). Each transition runs three times; a step's time
// is its fastest run, so one preempted step does not make the table.
#include "effects/Effects.h"
#include "images/Imgcont1.h"
#include "platform/Clock.h"
#include "slideshow/Slideshow.h"
#include "support/TestHost.h"
#include "tools/SampleMaker.h"

#include <QElapsedTimer>
#include <QPainter>
#include <QtTest>

#include <vector>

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
        // Effect 7's blend beside a painter's opacity blend of the same picture,
        // the way the fade was drawn before it followed its formula exactly.
        double painterMs = 1e9, blendMs = 1e9;
        for (int i = 0; i < 5; ++i) {
            t.start();
            QPainter p(&show.Surface);
            p.setOpacity(128 / 255.0);
            p.drawImage(0, 0, show.Image1.display);
            p.end();
            painterMs = qMin(painterMs, msSince(t));
            t.start();
            show.BlendPicture(0, 0, 128);
            blendMs = qMin(blendMs, msSince(t));
        }
        double tonedMs = 1e9;
        for (int i = 0; i < 3; ++i) {
            Bitmap toned;
            t.start();
            QVERIFY(ImageLoader->MakeTonedCopy(toned, show.Image1.bitmap, 0));
            tonedMs = qMin(tonedMs, msSince(t));
            show.Image1.greyCopy = std::move(toned);
        }
        qInfo("%dx%d: full-frame copy %.2f ms; grey copy (made ahead, off the show's thread) %.1f ms",
              size.width(), size.height(), copyMs, tonedMs);
        qInfo("  whole-picture blend: exact %.2f ms, painter's opacity %.2f ms", blendMs, painterMs);
        qInfo("  effect | slowest step (ms) | at step | full-frame copies | mean step (ms)");
        const TRect erase{0, 0, size.width(), size.height()};
        for (int effect = 1; effect <= 13; ++effect) {
            std::vector<double> fastest(size_t(show.EffectTicks + 1), 1e9);
            for (int run = 0; run < 3; ++run) {
                platform::seedRandom(1);
                for (int c = 0; c <= show.EffectTicks; ++c) {
                    t.start();
                    EffectStep(show, effect, 0, 0, c, erase);
                    fastest[size_t(c)] = qMin(fastest[size_t(c)], msSince(t));
                }
            }
            int slowestStep = 0;
            double sum = 0;
            for (int c = 0; c <= show.EffectTicks; ++c) {
                sum += fastest[size_t(c)];
                if (fastest[size_t(c)] > fastest[size_t(slowestStep)])
                    slowestStep = c;
            }
            const double slowest = fastest[size_t(slowestStep)];
            qInfo("  %6d | %17.2f | %7d | %17.1f | %14.2f%s", effect, slowest, slowestStep, slowest / copyMs,
                  sum / (show.EffectTicks + 1), slowest > 4 * copyMs ? "  (over 4 copies)" : "");
        }
    }
};

QTEST_MAIN(BenchEffects)
#include "bench_effects.moc"
