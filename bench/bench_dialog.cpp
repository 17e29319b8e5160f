// The settings dialog with a list of a million pictures: opening it with the
// list sorted and unsorted, and turning sorting on once the list is on screen.
// Each runs once: a sorted opening before the fast load took seconds.
#include "app/ImgSET1.h"
#include "images/Imgcont1.h"
#include "settings/ListFile.h"
#include "settings/SettingsStore.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QtTest>

namespace {

constexpr int kEntries = 1000000;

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
};

QTEST_MAIN(BenchDialog)
#include "bench_dialog.moc"
