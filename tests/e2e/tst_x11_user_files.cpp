// The program among a user's own files and shows, on a private X server:
// a settings folder the user made read-only around files left writable, a
// save by root of a file that is the user's, and a second show started on
// a display that already has one. Run as nobody where the test is root, so
// the file permissions bind as they do for a user.
#include "support/Files.h"
#include "support/XvfbServer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

class TestX11UserFiles : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void readOnlyFolderWritableFiles_data();
    void readOnlyFolderWritableFiles();
    void readOnlyFolderIsNamedAsTheCause();
    void saveByRootLeavesTheFileTheUsers();
    void oneShowPerDisplay();

private:
    // Starts the program as the test's user (nobody when the test is root).
    void start(QProcess& program, const QStringList& arguments, bool asUser = true);
    // The program's first visible window, waited for.
    QString windowOf(const QProcess& program);
    // Runs a show until a click ends it; what it said on standard error.
    QString showEndedByClick(bool asUser = true);
    // Makes `path` the test user's, with `mode`.
    void handOver(const QString& path, mode_t mode);
    QString folder() const { return m_dir.filePath("config/Quorin/Vemra64"); }

    XvfbServer m_xvfb;
    QTemporaryDir m_dir;
    QString m_program;
    uid_t m_uid = 0;
    gid_t m_gid = 0;
};

void TestX11UserFiles::initTestCase() {
    QVERIFY2(!QStandardPaths::findExecutable("xdotool").isEmpty(),
             "xdotool missing: run scripts/install-deps");
    QString error;
    QVERIFY2(m_xvfb.start("640x480x24", &error, true), qPrintable(error));
    m_uid = ::geteuid();
    m_gid = ::getegid();
    if (m_uid == 0) {
        QVERIFY2(!QStandardPaths::findExecutable("setpriv").isEmpty(), "setpriv missing");
        const passwd* nobody = ::getpwnam("nobody");
        QVERIFY2(nobody, "no user nobody to run the program as");
        m_uid = nobody->pw_uid;
        m_gid = nobody->pw_gid;
    }
    QVERIFY(::chmod(QFile::encodeName(m_dir.path()).constData(), 0755) == 0);
    // A copy the user can run, wherever the build folder is.
    m_program = m_dir.filePath("Vemra64");
    QVERIFY(QFile::copy(qEnvironmentVariable("VEMRA_PROGRAM"), m_program));
    QVERIFY(QDir().mkpath(m_dir.filePath("home")));
    handOver(m_dir.filePath("home"), 0755);
}

void TestX11UserFiles::init() {
    QDir config(m_dir.filePath("config"));
    if (config.exists()) {
        ::chmod(QFile::encodeName(folder()).constData(), 0755);
        QVERIFY(config.removeRecursively());
    }
    listOnePicture(m_dir.filePath("picture.png"), folder());
    for (const QString& path :
         {m_dir.filePath("config"), m_dir.filePath("config/Quorin"), folder()})
        handOver(path, 0755);
    handOver(folder() + "/ImgSlst1.lst", 0644);
}

void TestX11UserFiles::handOver(const QString& path, mode_t mode) {
    const QByteArray name = QFile::encodeName(path);
    QVERIFY2(::chown(name.constData(), m_uid, m_gid) == 0, qPrintable(path));
    QVERIFY2(::chmod(name.constData(), mode) == 0, qPrintable(path));
}

void TestX11UserFiles::start(QProcess& program, const QStringList& arguments, bool asUser) {
    QProcessEnvironment env = m_xvfb.environment();
    env.insert("HOME", m_dir.filePath("home"));
    env.insert("XDG_CONFIG_HOME", m_dir.filePath("config"));
    env.remove("XDG_RUNTIME_DIR");
    QStringList command{m_program};
    if (asUser && ::geteuid() == 0) {
        // The session bus is root's; the user would be refused it.
        env.remove("DBUS_SESSION_BUS_ADDRESS");
        command = QStringList{"setpriv", QStringLiteral("--reuid=%1").arg(m_uid),
                              QStringLiteral("--regid=%1").arg(m_gid), "--clear-groups", "--"} +
                  command;
    }
    program.setProcessEnvironment(env);
    program.start(command.first(), command.mid(1) + arguments);
    QVERIFY(program.waitForStarted(10000));
}

QString TestX11UserFiles::windowOf(const QProcess& program) {
    QString window;
    QElapsedTimer waited;
    for (waited.start(); window.isEmpty() && waited.elapsed() < 30000;)
        window = m_xvfb
                     .run({"xdotool", "search", "--sync", "--onlyvisible", "--pid",
                           QString::number(program.processId())})
                     .section('\n', 0, 0);
    return window;
}

QString TestX11UserFiles::showEndedByClick(bool asUser) {
    QProcess program;
    start(program, {"/s"}, asUser);
    const auto stop = qScopeGuard([&] {
        program.kill();
        program.waitForFinished(5000);
    });
    if (windowOf(program).isEmpty()) {
        QTest::qFail("no window appeared", __FILE__, __LINE__);
        return {};
    }
    m_xvfb.run({"xdotool", "mousemove", "320", "240", "click", "1"});
    if (!program.waitForFinished(15000) || program.exitCode() != 0) {
        QTest::qFail("a click did not end the show", __FILE__, __LINE__);
        return {};
    }
    return QString::fromLocal8Bit(program.readAllStandardError());
}

// The user made the settings folder read-only (mode 555) and left the files
// in it writable: the show's close and the dialog's OK save into the files
// themselves, as nothing can be made beside them.
void TestX11UserFiles::readOnlyFolderWritableFiles_data() {
    QTest::addColumn<QString>("write");
    QTest::newRow("the show's close") << "close";
    QTest::newRow("the dialog's OK") << "ok";
}

void TestX11UserFiles::readOnlyFolderWritableFiles() {
    QFETCH(QString, write);
    const QString ini = folder() + "/Vemra64.ini";
    writeFile(ini, "[ImgSaver]\r\njikan=3\r\n");
    handOver(ini, 0644);
    // LF line ends, which every write of a list replaces with CR LF.
    const QByteArray list = QFile::encodeName(m_dir.filePath("picture.png")) + "\n";
    writeFile(folder() + "/ImgSlst1.lst", list);
    writeFile(folder() + "/ImgSlst3.lst", "/somewhere\n");
    for (const char* name : {"/ImgSlst1.lst", "/ImgSlst3.lst"})
        handOver(folder() + name, 0644);
    // No folder list: an empty one needs no file, where none can be made.
    handOver(folder(), 0555);

    QProcess program;
    start(program, write == "close" ? QStringList{"/s"} : QStringList{});
    const auto stop = qScopeGuard([&] {
        program.kill();
        program.waitForFinished(5000);
    });
    const QString window = windowOf(program);
    QVERIFY2(!window.isEmpty(), "no window appeared");
    if (write == "close") {
        m_xvfb.run({"xdotool", "click", "1"});
    } else {
        m_xvfb.run({"xdotool", "windowfocus", "--sync", window});
        m_xvfb.run({"xdotool", "key", "Return"});
    }
    QVERIFY2(program.waitForFinished(15000),
             "the program did not end: a failed save keeps the dialog open");
    const QByteArray said = program.readAllStandardError();
    QVERIFY2(!said.contains("not saved"), said.constData());
    const QByteArray text = readFile(ini);
    QVERIFY2(text.startsWith("[ImgSaver]\r\njikan=") &&
                 text.contains("[Parm1]\r\n") == (write == "close"),
             text.constData());
    if (write == "ok") {
        QVERIFY2(text.contains("WorkFolder="), text.constData());
        QCOMPARE(readFile(folder() + "/ImgSlst1.lst"), QByteArray(list).replace("\n", "\r\n"));
        QCOMPARE(readFile(folder() + "/ImgSlst3.lst"), QByteArray("/somewhere\r\n"));
    }
    QCOMPARE(QDir(folder()).entryList(QDir::Files | QDir::Hidden),
             (QStringList{"ImgSlst1.lst", "ImgSlst3.lst", "Vemra64.ini"}));
    struct stat st {};
    QCOMPARE(::stat(QFile::encodeName(ini).constData(), &st), 0);
    QCOMPARE(st.st_uid, m_uid);
    QCOMPARE(st.st_mode & 07777, mode_t(0644));
}

// With no settings file yet, nothing can be saved in a read-only folder:
// the message names the folder, which is what the user must change.
void TestX11UserFiles::readOnlyFolderIsNamedAsTheCause() {
    handOver(folder(), 0555);
    const QString said = showEndedByClick();
    QVERIFY2(said.contains(QStringLiteral("フォルダ %1 にファイルを作れません").arg(folder())),
             qPrintable(said));
}

// Root (sudo, a host run as root) closing a show over the user's settings:
// the file stays the user's, with its mode, so the user can save again.
void TestX11UserFiles::saveByRootLeavesTheFileTheUsers() {
    if (::geteuid() != 0)
        QSKIP("only root can save a file that is another user's");
    const QString ini = folder() + "/Vemra64.ini";
    writeFile(ini, "[ImgSaver]\r\njikan=3\r\n");
    handOver(ini, 0600);
    showEndedByClick(false);
    if (QTest::currentTestFailed())
        return;
    QVERIFY(readFile(ini).contains("[Parm1]\r\n"));
    struct stat st {};
    QCOMPARE(::stat(QFile::encodeName(ini).constData(), &st), 0);
    QCOMPARE(st.st_uid, m_uid);
    QCOMPARE(st.st_gid, m_gid);
    QCOMPARE(st.st_mode & 07777, mode_t(0600));
}

// An idle daemon starting the show again while one runs: the second ends at
// once, status 0, and the first goes on; the settings dialog still opens;
// once the first has ended, a show starts again.
void TestX11UserFiles::oneShowPerDisplay() {
    QProcess first;
    start(first, {"/s"});
    const auto stopFirst = qScopeGuard([&] {
        first.kill();
        first.waitForFinished(5000);
    });
    QVERIFY2(!windowOf(first).isEmpty(), "no window appeared");

    for (const QStringList& again : {QStringList{"/s"}, QStringList{"-root"}}) {
        QProcess second;
        start(second, again);
        QVERIFY2(second.waitForFinished(10000), "a second show started over the first");
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        QVERIFY(second.readAllStandardError().contains("a show already runs on this display"));
        QCOMPARE(first.state(), QProcess::Running);
    }

    QProcess dialog;
    start(dialog, {});
    const auto stopDialog = qScopeGuard([&] {
        dialog.kill();
        dialog.waitForFinished(5000);
    });
    QVERIFY2(!windowOf(dialog).isEmpty(), "the settings dialog did not open beside the show");
    dialog.kill();
    dialog.waitForFinished(5000);

    QVERIFY(first.state() == QProcess::Running);
    m_xvfb.run({"xdotool", "mousemove", "320", "240", "click", "1"});
    QVERIFY2(first.waitForFinished(15000), "a click did not end the show");
    const QString said = showEndedByClick();
    QVERIFY2(!said.contains("already runs"), qPrintable(said));
}

QTEST_GUILESS_MAIN(TestX11UserFiles)
#include "tst_x11_user_files.moc"
