// Every effect's steps on a full-screen picture, set up as the program sets
// them up (the grey copy made ahead by the decoding thread): the slowest
// step of each effect, in milliseconds and as a multiple of one full-frame
// copy of the surface measured in the same run (the floor of an effect that
// touches the whole picture). Each transition runs three times; a step's time
// is its fastest run, so one preempted step does not make the table.
#include "effects/Effects.h"
#include "images/Imgcont1.h"
#include "platform/Clock.h"
#include "platform/DrawingSurface.h"
#include "slideshow/PictureDecoder.h"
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
        const int effectTicks = 24;
        ShownPicture shown;
        const QImage picture = samplePicture(size).convertToFormat(QImage::Format_BGR888);
        shown.bitmap.assign(picture, PixelFormat::pf24bit);
        shown.display = DisplayImageOf(shown.bitmap);
        QImage screen(size, QImage::Format_RGB32);
        screen.fill(Qt::black);
        vemra::DrawingSurface surface(screen);
        EffectCells cells;

        // The floor: one whole-frame copy onto the surface.
        QElapsedTimer t;
        double copyMs = 1e9;
        for (int i = 0; i < 5; ++i) {
            t.start();
            QPainter p(&screen);
            p.setCompositionMode(QPainter::CompositionMode_Source);
            p.drawImage(0, 0, shown.display);
            p.end();
            copyMs = qMin(copyMs, msSince(t));
        }
        // Effect 7's blend beside a painter's opacity blend of the same picture,
        // the way the fade was drawn before it followed its formula exactly.
        double painterMs = 1e9, blendMs = 1e9;
        for (int i = 0; i < 5; ++i) {
            t.start();
            QPainter p(&screen);
            p.setOpacity(128 / 255.0);
            p.drawImage(0, 0, shown.display);
            p.end();
            painterMs = qMin(painterMs, msSince(t));
            t.start();
            surface.blendPicture(shown.display, 0, 0, 128);
            blendMs = qMin(blendMs, msSince(t));
        }
        double tonedMs = 1e9;
        for (int i = 0; i < 3; ++i) {
            Bitmap toned;
            t.start();
            QVERIFY(ImageLoader->MakeTonedCopy(toned, shown.bitmap, 0));
            tonedMs = qMin(tonedMs, msSince(t));
            shown.greyCopy = std::move(toned);
        }
        qInfo(
            "%dx%d: full-frame copy %.2f ms; grey copy (made ahead, off the show's thread) %.1f ms",
            size.width(), size.height(), copyMs, tonedMs);
        qInfo("  whole-picture blend: exact %.2f ms, painter's opacity %.2f ms", blendMs,
              painterMs);
        qInfo("  effect | slowest step (ms) | at step | full-frame copies | mean step (ms)");
        const TRect erase{0, 0, size.width(), size.height()};
        for (int effect = 1; effect <= 13; ++effect) {
            std::vector<double> fastest(size_t(effectTicks + 1), 1e9);
            for (int run = 0; run < 3; ++run) {
                platform::seedRandom(1);
                for (int c = 0; c <= effectTicks; ++c) {
                    t.start();
                    const EffectInput input{shown,         0,           0,  c,     size.width(),
                                            size.height(), effectTicks, 40, erase, 2};
                    EffectStep(surface, effect, input, cells);
                    fastest[size_t(c)] = qMin(fastest[size_t(c)], msSince(t));
                }
            }
            int slowestStep = 0;
            double sum = 0;
            for (int c = 0; c <= effectTicks; ++c) {
                sum += fastest[size_t(c)];
                if (fastest[size_t(c)] > fastest[size_t(slowestStep)])
                    slowestStep = c;
            }
            const double slowest = fastest[size_t(slowestStep)];
            qInfo("  %6d | %17.2f | %7d | %17.1f | %14.2f%s", effect, slowest, slowestStep,
                  slowest / copyMs, sum / (effectTicks + 1),
                  slowest > 4 * copyMs ? "  (over 4 copies)" : "");
        }
    }
};

QTEST_MAIN(BenchEffects)
#include "bench_effects.moc"
