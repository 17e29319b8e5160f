// The settings folder on a file system with no byte left, or mounted
// read-only: the show still shows its pictures, a click still ends it, the
// close says on standard error which file it could not write, and the
// user's files are left as they were.
#include "support/Files.h"
#include "support/SmallFileSystems.h"
#include "support/XvfbServer.h"

#include <QDir>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

class TestX11Storage : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void showOnFullOrReadOnlyDisk_data();
    void showOnFullOrReadOnlyDisk();

private:
    XvfbServer m_xvfb;
    QString m_program;
    QTemporaryDir m_dir;
};

void TestX11Storage::initTestCase() {
    m_program = qEnvironmentVariable("VEMRA_PROGRAM");
    QVERIFY2(QFileInfo(m_program).isExecutable(), "VEMRA_PROGRAM must name the built program");
    QVERIFY2(!QStandardPaths::findExecutable("xdotool").isEmpty(),
             "xdotool missing: run scripts/install-deps");
    QString error;
    if (!smallfs::enterOwnMountNamespace(&error))
        QSKIP(qPrintable(error));
    QVERIFY2(m_xvfb.start("640x480x24", &error), qPrintable(error));
}

void TestX11Storage::showOnFullOrReadOnlyDisk_data() {
    QTest::addColumn<bool>("readOnly");
    QTest::newRow("full") << false;
    QTest::newRow("read-only") << true;
}

void TestX11Storage::showOnFullOrReadOnlyDisk() {
    QFETCH(bool, readOnly);
    const QString config = m_dir.filePath(readOnly ? "read-only" : "full");
    QString error;
    QVERIFY2(smallfs::mountTmpfs(config, 256 * 1024, &error), qPrintable(error));
    const auto unmount = qScopeGuard([&] { smallfs::unmount(config); });
    const QString folder = config + "/Quorin/Vemra64";
    listOnePicture(m_dir.filePath("picture.png"), folder);
    const QString ini = folder + "/Vemra64.ini";
    // The close would add its sections to this file.
    writeFile(ini, "[ImgSaver]\r\njikan=3\r\nWorkFolder=" + QFile::encodeName(folder) + "\r\n");
    QMap<QString, QByteArray> before;
    for (const QString& name : QDir(folder).entryList(QDir::Files))
        before.insert(name, readFile(folder + "/" + name));
    if (readOnly)
        QVERIFY2(smallfs::remountReadOnly(config, &error), qPrintable(error));
    else
        QVERIFY(smallfs::fillUp(config));

    QProcess program;
    QProcessEnvironment env = m_xvfb.environment();
    env.insert("XDG_CONFIG_HOME", config);
    program.setProcessEnvironment(env);
    program.start(m_program, {"/s"});
    QVERIFY(program.waitForStarted(10000));
    const auto stop = qScopeGuard([&] {
        program.kill();
        program.waitForFinished(5000);
    });
    // The picture, centred on the screen.
    QCOMPARE(m_xvfb.waitForRootPixel(320, 240, "008080", 15000), QStringLiteral("008080"));

    m_xvfb.run({"xdotool", "click", "1"});
    QVERIFY2(program.waitForFinished(10000), "a click did not end the show");
    const QString said = QString::fromLocal8Bit(program.readAllStandardError());
    QVERIFY2(said.contains("settings not saved: " + ini + ": "), qPrintable(said));

    QCOMPARE(QDir(folder).entryList(QDir::Files), before.keys());
    for (auto it = before.begin(); it != before.end(); ++it)
        QCOMPARE(readFile(folder + "/" + it.key()), it.value());
}

QTEST_GUILESS_MAIN(TestX11Storage)
#include "tst_x11_storage.moc"
