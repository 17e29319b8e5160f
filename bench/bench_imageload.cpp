// Load time of a large picture per format through the loader, beside the plain
// library decode of the same file, so the loader's own overhead shows.
#include "images/HeifDecoder.h"
#include "images/Imgcont1.h"
#include "tools/HeicWriter.h"
#include "tools/SampleMaker.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QImageReader>
#include <QImageWriter>
#include <QTemporaryDir>
#include <QtTest>

// The pictures are written once into a temporary folder; each row of load_data then names one file
// and one way of decoding it for load to time.
class BenchImageLoad : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void load_data();
    void load();

private:
    QTemporaryDir m_dir;
};

void BenchImageLoad::initTestCase() {
    CreateImageLoader();
    const QImage photo = samplePicture(QSize(6000, 4000));
    for (const char* format : {"jpeg", "png", "webp", "tiff", "bmp"}) {
        QImageWriter writer(m_dir.filePath(QStringLiteral("photo.") + format), format);
        // Only these two get a quality; the other formats keep the writer's defaults.
        if (QByteArray(format) == "webp" || QByteArray(format) == "jpeg")
            writer.setQuality(90);
        QVERIFY2(writer.write(format == QByteArray("bmp")
                                  ? photo.convertToFormat(QImage::Format_RGB888)
                                  : photo),
                 format);
    }
    // The HEIC picture has 12 million pixels against 24 million for the others, so its times
    // compare with each other and not with the other formats' rows.
    QFile heic(m_dir.filePath("photo.heic"));
    QVERIFY(heic.open(QIODevice::WriteOnly));
    heic.write(encodeHeic(samplePicture(QSize(4000, 3000))));
}

void BenchImageLoad::load_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("plain");
    for (const char* ext : {"jpeg", "png", "webp", "tiff", "bmp", "heic"}) {
        QTest::newRow(qPrintable(QStringLiteral("%1 loader").arg(ext)))
            << QStringLiteral("photo.%1").arg(ext) << false;
        QTest::newRow(qPrintable(QStringLiteral("%1 plain decode").arg(ext)))
            << QStringLiteral("photo.%1").arg(ext) << true;
    }
}

void BenchImageLoad::load() {
    QFETCH(QString, file);
    QFETCH(bool, plain);
    const QString path = m_dir.filePath(file);
    // HEIC goes straight to decodeHeif. The file is read before the timed loop, so this row leaves
    // out file access, which the other plain rows include.
    if (plain && file.endsWith(".heic")) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        QBENCHMARK {
            QImage image;
            QVERIFY(decodeHeif(bytes, image));
        }
    } else if (plain) {
        // A new reader each round, so each one opens the file and decodes it from the start.
        QBENCHMARK {
            QImageReader reader(path);
            QVERIFY(!reader.read().isNull());
        }
    } else {
        // The Bitmap is made inside the loop, so no round starts with the pixels of the round
        // before.
        QBENCHMARK {
            Bitmap bitmap;
            QVERIFY(ImageLoader->LoadImageFile(path, bitmap));
        }
    }
}

QTEST_MAIN(BenchImageLoad)
#include "bench_imageload.moc"
