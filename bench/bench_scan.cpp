// Scanning a large picture library: 100,000 files in 1,000 folders, through
// the slideshow's folder scan and through find(1) over the same tree.
#include "slideshow/ImageList.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

class BenchScan : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        // With 100 files a folder, each extension comes up ten times in each.
        const char* const extensions[] = {"jpg", "JPG", "png", "heic", "txt",
                                          "gif", "tif", "bmp", "webp", "mov"};
        for (int d = 0; d < 1000; ++d) {
            // Twenty albums of fifty days each: folder 999 is album19/day49.
            const QString folder =
                m_dir.filePath(QStringLiteral("album%1/day%2").arg(d / 50).arg(d % 50));
            QVERIFY(QDir().mkpath(folder));
            for (int f = 0; f < 100; ++f) {
                QFile file(QStringLiteral("%1/IMG_%2.%3")
                               .arg(folder)
                               .arg(f, 4, 10, QLatin1Char('0'))
                               .arg(extensions[f % 10]));
                // Opening creates the file and nothing is written, so a picture here can be told
                // by its name alone.
                QVERIFY(file.open(QIODevice::WriteOnly));
            }
        }
    }
    void scanFolders() {
        QStringList images;
        // Cleared each round, so the count below is that of a single scan.
        QBENCHMARK {
            images.clear();
            ScanFolders({m_dir.path()}, images);
        }
        // Eight of the ten extensions count, txt and mov being left out: 8 * 10 * 1000. The
        // upper-case JPG has to be among them.
        QCOMPARE(images.size(), 80000);
    }
    void findOverSameTree() {
        // Includes starting the process and collecting its output. find lists the txt and mov
        // files too, hence 100000 lines.
        QBENCHMARK {
            QProcess find;
            find.start("find", {m_dir.path(), "-type", "f"});
            QVERIFY(find.waitForFinished(60000));
            QVERIFY(find.readAllStandardOutput().count('\n') == 100000);
        }
    }

private:
    QTemporaryDir m_dir;
};

QTEST_GUILESS_MAIN(BenchScan)
#include "bench_scan.moc"
