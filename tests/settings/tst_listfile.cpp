#include "settings/ListFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
void writeAll(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}
} // namespace

class TestListFile : public QObject {
    Q_OBJECT

private slots:
    void readAndRewrite_data();
    void readAndRewrite();
    void missingFileIsEmpty();
    void emptyListWritesEmptyFile();
    void unreadableListIsNotReplaced();
    void pathInWorkFolder();
};

// Each row: the file as found, its entries, and the file a save writes back.
void TestListFile::readAndRewrite_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QByteArray>("rewritten");

    QTest::newRow("CR LF lines") << QByteArray("/a/1.jpg\r\n/b/2.png\r\n")
                                 << QStringList{"/a/1.jpg", "/b/2.png"}
                                 << QByteArray("/a/1.jpg\r\n/b/2.png\r\n");
    QTest::newRow("LF lines and no final break") << QByteArray("/a/1.jpg\n/b/2.png")
                                                 << QStringList{"/a/1.jpg", "/b/2.png"}
                                                 << QByteArray("/a/1.jpg\r\n/b/2.png\r\n");
    QTest::newRow("duplicates, blanks and spaces kept as they stand")
        << QByteArray("/a.jpg\r\n\r\n/a.jpg\r\n /sp ace.jpg \r\n")
        << QStringList{"/a.jpg", "", "/a.jpg", " /sp ace.jpg "}
        << QByteArray("/a.jpg\r\n\r\n/a.jpg\r\n /sp ace.jpg \r\n");
    QTest::newRow("UTF-8 mark kept") << QByteArray("\xEF\xBB\xBF/写真/a.jpg\r\n")
                                     << QStringList{"/写真/a.jpg"}
                                     << QByteArray("\xEF\xBB\xBF/写真/a.jpg\r\n");
    QTest::newRow("UTF-16 LE mark kept")
        << QByteArray("\xFF\xFE/\0a\0\r\0\n\0", 10) << QStringList{"/a"}
        << QByteArray("\xFF\xFE/\0a\0\r\0\n\0", 10);
    // "/写真.jpg" in code page 932.
    QTest::newRow("Shift-JIS stays Shift-JIS") << QByteArray("/\x8e\xca\x90\x5e.jpg\r\n")
                                               << QStringList{"/写真.jpg"}
                                               << QByteArray("/\x8e\xca\x90\x5e.jpg\r\n");
}

void TestListFile::readAndRewrite() {
    QFETCH(QByteArray, file);
    QFETCH(QStringList, entries);
    QFETCH(QByteArray, rewritten);
    QTemporaryDir dir;
    const QString path = dir.filePath("ImgSlst1.lst");
    writeAll(path, file);
    const ListFile list = loadListFile(path);
    QCOMPARE(list.entries, entries);
    QVERIFY(saveListFile(path, list));
    QCOMPARE(readAll(path), rewritten);
}

void TestListFile::missingFileIsEmpty() {
    QTemporaryDir dir;
    const ListFile list = loadListFile(dir.filePath("ImgSlst3.lst"));
    QVERIFY(list.entries.isEmpty());
    QVERIFY(list.loadError.isEmpty());
}

void TestListFile::emptyListWritesEmptyFile() {
    QTemporaryDir dir;
    const QString path = dir.filePath("ImgSlst3.lst");
    writeAll(path, "/old/song.mp3\r\n");
    ListFile list = loadListFile(path);
    list.entries.clear();
    QVERIFY(saveListFile(path, list));
    QVERIFY(QFileInfo::exists(path));
    QCOMPARE(readAll(path), QByteArray());
}

void TestListFile::unreadableListIsNotReplaced() {
    QTemporaryDir dir;
    const QString path = dir.filePath("ImgSlst2.lst");
    QVERIFY(QDir().mkpath(path));
    ListFile list = loadListFile(path);
    QVERIFY(!list.loadError.isEmpty());
    list.entries << "/new";
    QString error;
    QVERIFY(!saveListFile(path, list, &error));
    QVERIFY(QFileInfo(path).isDir());
}

void TestListFile::pathInWorkFolder() {
    QCOMPARE(listFilePath("/w", kImageListFile), QStringLiteral("/w/ImgSlst1.lst"));
    QCOMPARE(listFilePath("/w/", kMusicListFile), QStringLiteral("/w/ImgSlst3.lst"));
}

QTEST_GUILESS_MAIN(TestListFile)
#include "tst_listfile.moc"
