#include "settings/ListFile.h"

#include "support/Files.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

Q_DECLARE_METATYPE(TextEncoding)

class TestListFile : public QObject {
    Q_OBJECT

private slots:
    void readAndRewrite_data();
    void readAndRewrite();
    void missingFileIsEmpty();
    void smallListIsReadInLittleMemory();
    void writeTakesAwayWhatAKilledWriteLeft();
    void saveKeepsOwnerModeAndLink();
    void emptyListWritesEmptyFile();
    void newEntryLeavesOtherLinesAsTheyWere_data();
    void newEntryLeavesOtherLinesAsTheyWere();
    void unreadableListIsNotReplaced_data();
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
    QTest::newRow("LF lines and no final break")
        << QByteArray("/a/1.jpg\n/b/2.png") << QStringList{"/a/1.jpg", "/b/2.png"}
        << QByteArray("/a/1.jpg\r\n/b/2.png\r\n");
    QTest::newRow("lone CR lines, as old editors wrote them")
        << QByteArray("/a/1.jpg\r/b/2.png\r\r/c.gif")
        << QStringList{"/a/1.jpg", "/b/2.png", "", "/c.gif"}
        << QByteArray("/a/1.jpg\r\n/b/2.png\r\n\r\n/c.gif\r\n");
    QTest::newRow("duplicates, blanks and spaces kept as they stand")
        << QByteArray("/a.jpg\r\n\r\n/a.jpg\r\n /sp ace.jpg \r\n")
        << QStringList{"/a.jpg", "", "/a.jpg", " /sp ace.jpg "}
        << QByteArray("/a.jpg\r\n\r\n/a.jpg\r\n /sp ace.jpg \r\n");
    QTest::newRow("UTF-8 mark kept")
        << QByteArray("\xEF\xBB\xBF/写真/a.jpg\r\n") << QStringList{"/写真/a.jpg"}
        << QByteArray("\xEF\xBB\xBF/写真/a.jpg\r\n");
    QTest::newRow("UTF-16 LE mark kept")
        << QByteArray("\xFF\xFE/\0a\0\r\0\n\0", 10) << QStringList{"/a"}
        << QByteArray("\xFF\xFE/\0a\0\r\0\n\0", 10);
    QTest::newRow("ideographic and no-break spaces are part of a path")
        << QByteArray("/写真　\r\n\xC2\xA0/a\r\n") << QStringList{"/写真　", "\u00A0/a"}
        << QByteArray("/写真　\r\n\xC2\xA0/a\r\n");
    const QChar ff(0xDCFF), c3(0xDCC3); // bytes that are not UTF-8, each carried as one character
    QTest::newRow("UTF-8 mark with bytes that are not UTF-8")
        << QByteArray("\xEF\xBB\xBF/a\xFF.jpg\r\n/\xC3(\r\n/写真.jpg\r\n")
        << QStringList{QStringLiteral("/a") + ff + QStringLiteral(".jpg"),
                       QStringLiteral("/") + c3 + QStringLiteral("("), QStringLiteral("/写真.jpg")}
        << QByteArray("\xEF\xBB\xBF/a\xFF.jpg\r\n/\xC3(\r\n/写真.jpg\r\n");
    QTest::newRow("a second mark is text")
        << QByteArray("\xEF\xBB\xBF\xEF\xBB\xBF/a\r\n") << QStringList{QStringLiteral("\uFEFF/a")}
        << QByteArray("\xEF\xBB\xBF\xEF\xBB\xBF/a\r\n");
    // Its NULs are apart; with each line ended CR LF they would fall in
    // every other byte and the list would not read again.
    QTest::newRow("damaged list whose rewrite would look like UTF-16")
        << QByteArray("//bad\xFF\xFE\0\0\0pg\n\xAF.\x81\0g", 18)
        << QStringList{QString::fromUtf8("//bad") + QChar(0xDCFF) + QChar(0xDCFE) +
                           QString(3, QChar(0)) + QStringLiteral("pg"),
                       QString(QChar(0xDCAF)) + QStringLiteral(".") + QChar(0xDC81) + QChar(0) +
                           QStringLiteral("g")}
        << QByteArray("\xEF\xBB\xBF//bad\xFF\xFE\0\0\0pg\r\n\xAF.\x81\0g\r\n", 24);
    QTest::newRow("UTF-16 lone surrogate kept") << QByteArray("\xFF\xFE/\0\x80\xDC\r\0\n\0", 10)
                                                << QStringList{QStringLiteral("/") + QChar(0xDC80)}
                                                << QByteArray("\xFF\xFE/\0\x80\xDC\r\0\n\0", 10);
    // "/写真.jpg" in code page 932.
    QTest::newRow("Shift-JIS stays Shift-JIS")
        << QByteArray("/\x8e\xca\x90\x5e.jpg\r\n") << QStringList{"/写真.jpg"}
        << QByteArray("/\x8e\xca\x90\x5e.jpg\r\n");
}

void TestListFile::readAndRewrite() {
    QFETCH(QByteArray, file);
    QFETCH(QStringList, entries);
    QFETCH(QByteArray, rewritten);
    QTemporaryDir dir;
    const QString path = dir.filePath("ImgSlst1.lst");
    writeFile(path, file);
    const ListFile list = loadListFile(path);
    QCOMPARE(list.entries, entries);
    QVERIFY(saveListFile(path, list));
    QCOMPARE(readFile(path), rewritten);
    // What was written reads back as the same list.
    QCOMPARE(loadListFile(path).entries, entries);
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
    writeFile(path, "/old/song.mp3\r\n");
    ListFile list = loadListFile(path);
    list.entries.clear();
    QVERIFY(saveListFile(path, list));
    QVERIFY(QFileInfo::exists(path));
    QCOMPARE(readFile(path), QByteArray());
}

// A list whose lines are not all text in its encoding gets a new entry: the
// lines already there keep their bytes, the new one is written as UTF-8.
void TestListFile::newEntryLeavesOtherLinesAsTheyWere_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<TextEncoding>("encoding");
    QTest::newRow("UTF-8 mark, a byte that is not UTF-8")
        << QByteArray("\xEF\xBB\xBF/a\xFF.jpg\r\n/写真.jpg\r\n") << TextEncoding::Utf8Bom;
    QTest::newRow("no mark, neither UTF-8 nor code page 932")
        << QByteArray("/\x80\xFF.jpg\r\n/写真.jpg\r\n") << TextEncoding::Raw;
    // Code page 932 reads ED 40 and FA 5C as one character and would write FA 5C.
    QTest::newRow("code page 932 that would not convert back")
        << QByteArray("/\xED\x40.jpg\r\n") << TextEncoding::Raw;
}

void TestListFile::newEntryLeavesOtherLinesAsTheyWere() {
    QFETCH(QByteArray, file);
    QFETCH(TextEncoding, encoding);
    QTemporaryDir dir;
    const QString path = dir.filePath("ImgSlst1.lst");
    writeFile(path, file);
    ListFile list = loadListFile(path);
    QCOMPARE(list.encoding, encoding);
    list.entries << QStringLiteral("/新しい/写真 📷.jpg");
    QVERIFY(saveListFile(path, list));
    QCOMPARE(readFile(path), file + QStringLiteral("/新しい/写真 📷.jpg\r\n").toUtf8());
    QCOMPARE(loadListFile(path).entries, list.entries);
}

// A list that exists but could not be read is not an empty list: saving
// refuses to replace it, and the error names it.
void TestListFile::unreadableListIsNotReplaced_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("a folder") << "folder";
    QTest::newRow("larger than any list") << "large";
    QTest::newRow("UTF-16 cut in half a character") << "odd";
    // Read whole, a pipe would wait for a writer for good, a device never end.
    QTest::newRow("a named pipe") << "fifo";
    // Read byte by byte, its line ends would come back with a byte more.
    QTest::newRow("UTF-16 without its mark") << "nomark";
    QTest::newRow("a link to /dev/zero") << "zero";
}

void TestListFile::unreadableListIsNotReplaced() {
    QFETCH(QString, kind);
    QTemporaryDir dir;
    const QString path = dir.filePath("ImgSlst2.lst");
    const QByteArray start = kind == "odd" ? QByteArray("\xFF\xFE/\0a\0\r\0\n\0/", 11)
                             : kind == "nomark"
                                 ? QByteArray("/\0\xce\x5b\x9f\x77\r\0\n\0/\0b\0\r\0\n\0", 18)
                                 : QByteArray("/pics\r\n");
    qint64 size = start.size();
    if (kind == "folder") {
        QVERIFY(QDir().mkpath(path));
    } else if (kind == "fifo") {
        QCOMPARE(mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    } else if (kind == "zero") {
        QVERIFY(QFile::link("/dev/zero", path));
    } else {
        writeFile(path, start);
        if (kind == "large") {
            size = 300 * 1024 * 1024;
            QFile f(path);
            QVERIFY(f.resize(size)); // sparse: nothing is stored
        }
    }
    ListFile list = loadListFile(path);
    QVERIFY(list.loadError.contains(path));
    QVERIFY(list.entries.isEmpty());
    list.entries << "/new";
    QString error;
    QVERIFY(!saveListFile(path, list, &error));
    QVERIFY2(error.contains(path) && error.contains(QStringLiteral("書き換えていません")),
             qPrintable(error));
    if (kind == "folder") {
        QVERIFY(QFileInfo(path).isDir());
    } else if (kind == "fifo" || kind == "zero") {
        QVERIFY2(list.loadError.endsWith(QStringLiteral("通常のファイルではありません")),
                 qPrintable(list.loadError));
        QVERIFY(!QFileInfo(path).isFile());
    } else {
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.size(), size);
        QCOMPARE(f.read(start.size()), start);
    }
}

void TestListFile::pathInWorkFolder() {
    QCOMPARE(listFilePath("/w", kImageListFile), QStringLiteral("/w/ImgSlst1.lst"));
    QCOMPARE(listFilePath("/w/", kMusicListFile), QStringLiteral("/w/ImgSlst3.lst"));
}

void TestListFile::smallListIsReadInLittleMemory() {
    // A child process with room for 64 MB more address space reads a short
    // list: the reader must not set aside its whole size limit to do so.
    QTemporaryDir dir;
    const QString path = dir.filePath("ImgSlst1.lst");
    writeFile(path, "/a/1.jpg\r\n/b/2.png\r\n");
    const QByteArray status = readFile("/proc/self/status");
    const qsizetype at = status.indexOf("VmSize:");
    QVERIFY(at >= 0);
    const qint64 vmKb = status.mid(at + 7, status.indexOf('\n', at) - at - 7)
                            .trimmed()
                            .split(' ')
                            .first()
                            .toLongLong();
    QVERIFY(vmKb > 0);
    const pid_t child = fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        const rlim_t limit = rlim_t(vmKb + 64 * 1024) * 1024;
        const rlimit room{limit, limit};
        if (setrlimit(RLIMIT_AS, &room) != 0)
            _exit(3);
        try {
            const ListFile list = loadListFile(path);
            _exit(list.entries == QStringList{"/a/1.jpg", "/b/2.png"} ? 0 : 1);
        } catch (...) {
            _exit(2);
        }
    }
    int how = 0;
    QCOMPARE(waitpid(child, &how, 0), child);
    QVERIFY2(WIFEXITED(how) && WEXITSTATUS(how) == 0,
             qPrintable(QStringLiteral("the child %1 %2")
                            .arg(WIFEXITED(how) ? "exited with" : "died of signal")
                            .arg(WIFEXITED(how) ? WEXITSTATUS(how) : WTERMSIG(how))));
}

// A kill between a named temporary and its rename leaves it behind; the next
// write of that file takes it away, and nothing else: the user's backups and
// copies beside the file look like temporaries of other programs.
void TestListFile::writeTakesAwayWhatAKilledWriteLeft() {
    QTemporaryDir dir;
    // Only the first is ours: what a killed write of this very file left.
    const QStringList left{".ImgSlst1.lst.vemra-writing-aB3dE9",
                           ".ImgSlst1.lst.vemra-writing-aB3dE",
                           ".ImgSlst2.lst.vemra-writing-Zz0000",
                           "ImgSlst1.lst.vemra-writing-aB3dE9",
                           "ImgSlst1.lst.aB3dE9",
                           "ImgSlst1.lst.ABCDEF",
                           "ImgSlst1.lst.201901",
                           "ImgSlst1.lst.backup",
                           "ImgSlst1.lst.bak",
                           ".ImgSlst1.lst.x",
                           "notes.txt"};
    for (const QString& name : left)
        writeFile(dir.filePath(name), "the user's " + name.toUtf8());
    ListFile list;
    list.entries = {"/a.jpg"};
    QVERIFY(saveListFile(dir.filePath("ImgSlst1.lst"), list));
    QStringList kept = left.mid(1);
    kept << "ImgSlst1.lst";
    kept.sort();
    QStringList now = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
    now.sort();
    QCOMPARE(now, kept);
    for (const QString& name : left.mid(1))
        QCOMPARE(readFile(dir.filePath(name)), "the user's " + name.toUtf8());
    QCOMPARE(readFile(dir.filePath("ImgSlst1.lst")), QByteArray("/a.jpg\r\n"));
}

// A save by root (sudo, a root-run host) of a file that is someone else's
// leaves it theirs, with its permissions; a link is followed, and stays a link.
void TestListFile::saveKeepsOwnerModeAndLink() {
    if (::geteuid() != 0)
        QSKIP("only root can give a file to another user");
    const passwd* nobody = ::getpwnam("nobody");
    QVERIFY(nobody);
    QTemporaryDir dir;
    const QString real = dir.filePath("lists/ImgSlst1.lst");
    QVERIFY(QDir().mkpath(dir.filePath("lists")));
    writeFile(real, "/old.jpg\r\n");
    const QByteArray path = QFile::encodeName(real);
    QCOMPARE(::chown(path.constData(), nobody->pw_uid, nobody->pw_gid), 0);
    QCOMPARE(::chmod(path.constData(), 0640), 0);
    QVERIFY(QFile::link(real, dir.filePath("ImgSlst1.lst")));
    ListFile list;
    list.entries = {"/new.jpg"};
    QVERIFY(saveListFile(dir.filePath("ImgSlst1.lst"), list));
    QVERIFY(QFileInfo(dir.filePath("ImgSlst1.lst")).isSymLink());
    QCOMPARE(readFile(real), QByteArray("/new.jpg\r\n"));
    struct stat st {};
    QCOMPARE(::stat(path.constData(), &st), 0);
    QCOMPARE(st.st_uid, nobody->pw_uid);
    QCOMPARE(st.st_gid, nobody->pw_gid);
    QCOMPARE(st.st_mode & 07777, mode_t(0640));
}

QTEST_GUILESS_MAIN(TestListFile)
#include "tst_listfile.moc"
