// The settings dialog with a list of a million pictures: opening it with the
// list sorted and unsorted, and turning sorting on once the list is on screen.
// Each runs once: a sorted opening before the fast load took most of a
// minute. And the preview of a very large picture.
#include "app/ImgDisp1.h"
#include "app/ImgSET1.h"
#include "images/Imgcont1.h"
#include "settings/ListFile.h"
#include "settings/SettingsStore.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <algorithm>

namespace {

constexpr int kEntries = 1000000;

qint64 residentKiB() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    return -1;
}

// Paths as a photo collection has them: shared folders, numbered names,
// in no order.
QStringList millionPaths() {
    QStringList out;
    out.reserve(kEntries);
    QRandomGenerator random(7);
    for (int i = 0; i < kEntries; ++i)
        out << QStringLiteral("/home/user/Pictures/%1/IMG_%2.jpg")
                   .arg(random.bounded(2000))
                   .arg(random.bounded(100000000), 8, 10, QLatin1Char('0'));
    return out;
}

} // namespace

class BenchDialog : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        CreateImageLoader();
        m_ini = BuildIniPath();
        ListFile list;
        list.encoding = TextEncoding::Locale;
        list.entries = millionPaths();
        QVERIFY(saveListFile(listFilePath(QFileInfo(m_ini).absolutePath(), kImageListFile), list));
    }
    void cleanupTestCase() {
        QFile::remove(m_ini);
        QFile::remove(listFilePath(QFileInfo(m_ini).absolutePath(), kImageListFile));
    }
    void openMillion_data() {
        QTest::addColumn<bool>("sorted");
        QTest::newRow("unsorted") << false;
        QTest::newRow("sorted") << true;
    }
    void openMillion() {
        QFETCH(bool, sorted);
        writeIni(sorted);
        QBENCHMARK_ONCE {
            TImgParaSetDlg1 dialog;
            QCOMPARE(dialog.LBImageList->count(), kEntries);
        }
    }
    // A 20000 x 20000 PNG previewed: the longest the event loop stood still
    // while it decoded, and the memory the process held once it showed and
    // once its window was hidden.
    void previewHugePicture() {
        const QString path = m_dir.filePath(QStringLiteral("huge.png"));
        {
            QImage image(20000, 20000, QImage::Format_RGB32);
            image.fill(qRgb(30, 90, 150));
            QVERIFY(image.save(path));
        }
        TFrmImageDisp preview;
        QElapsedTimer sinceTick;
        qint64 longestStill = 0;
        QTimer timer;
        timer.setInterval(10);
        connect(&timer, &QTimer::timeout,
                [&] { longestStill = std::max(longestStill, sinceTick.restart()); });
        const qint64 before = residentKiB();
        QElapsedTimer total;
        total.start();
        sinceTick.start();
        timer.start();
        ShowImagePreview(&preview, path, 0);
        longestStill = std::max(longestStill, sinceTick.restart());
        QTRY_VERIFY_WITH_TIMEOUT(preview.isVisible(), 120000);
        qInfo("shown after %lld ms; the loop stood still for %lld ms at most", total.elapsed(),
              longestStill);
        qInfo("resident: %lld MiB before, %lld MiB showing %dx%d", before / 1024,
              residentKiB() / 1024, preview.Image1->picture().width(),
              preview.Image1->picture().height());
        preview.hide();
        qInfo("resident once hidden: %lld MiB", residentKiB() / 1024);
        QFile::remove(path);
    }
    void sortMillionOnScreen() {
        writeIni(false);
        TImgParaSetDlg1 dialog;
        QCOMPARE(dialog.LBImageList->count(), kEntries);
        QBENCHMARK_ONCE {
            dialog.CBImgSort->click();
        }
    }

private:
    void writeIni(bool sorted) {
        QFile file(m_ini);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QStringLiteral("[ImgSaver]\r\nsorted=%1\r\n").arg(sorted ? 1 : 0).toUtf8());
    }
    QString m_ini;
    QTemporaryDir m_dir;
};

QTEST_MAIN(BenchDialog)
#include "bench_dialog.moc"
