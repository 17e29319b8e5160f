// A click or a SIGTERM while the next picture is being decoded ends the
// program at once, settings written, however long the decode would still
// take. The next picture's reads are held in the kernel (fanotify permission
// events) for as long as the test wants, so the decode is truly under way
// and cannot finish by itself: a program that waits for it never ends.
#include "support/Files.h"
#include "support/XvfbServer.h"

#include <QDir>
#include <QImage>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/fanotify.h>
#include <unistd.h>

namespace {

// Holds every read of one file until it is destroyed; closing the
// notification descriptor lets the held reads go on.
class HeldReads {
public:
    ~HeldReads() {
        for (int fd : m_files)
            ::close(fd);
        if (m_fan >= 0)
            ::close(m_fan);
    }
    bool hold(const QString& path, QString* error) {
        m_fan = fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_CLOEXEC);
        if (m_fan < 0) {
            *error =
                QStringLiteral("fanotify_init: %1").arg(QString::fromLocal8Bit(strerror(errno)));
            return false;
        }
        if (fanotify_mark(m_fan, FAN_MARK_ADD, FAN_ACCESS_PERM, AT_FDCWD,
                          QFile::encodeName(path).constData()) < 0) {
            *error =
                QStringLiteral("fanotify_mark: %1").arg(QString::fromLocal8Bit(strerror(errno)));
            return false;
        }
        return true;
    }
    // True once a process tries to read the file; the read stays held.
    bool waitForRead(int timeoutMs) {
        pollfd p{m_fan, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) != 1)
            return false;
        alignas(fanotify_event_metadata) char buffer[4096];
        const ssize_t n = ::read(m_fan, buffer, sizeof buffer);
        if (n < ssize_t(sizeof(fanotify_event_metadata)))
            return false;
        const auto* event = reinterpret_cast<const fanotify_event_metadata*>(buffer);
        if (event->fd >= 0)
            m_files.push_back(event->fd);
        return true;
    }

private:
    int m_fan = -1;
    std::vector<int> m_files;
};

} // namespace

class TestX11EndWhileDecoding : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void endsAtOnce_data();
    void endsAtOnce();

private:
    XvfbServer m_xvfb;
    QString m_program;
};

void TestX11EndWhileDecoding::initTestCase() {
    m_program = qEnvironmentVariable("VEMRA_PROGRAM");
    QVERIFY2(QFileInfo(m_program).isExecutable(), "VEMRA_PROGRAM must name the built program");
    QVERIFY2(!QStandardPaths::findExecutable("xdotool").isEmpty(),
             "xdotool missing: run scripts/install-deps");
    QString error;
    {
        // Holding reads needs CAP_SYS_ADMIN.
        HeldReads probe;
        if (!probe.hold(QDir::tempPath(), &error))
            QSKIP(qPrintable("reads cannot be held here: " + error));
    }
    QVERIFY2(m_xvfb.start("640x480x24", &error), qPrintable(error));
}

void TestX11EndWhileDecoding::endsAtOnce_data() {
    QTest::addColumn<bool>("bySignal");
    QTest::newRow("click") << false;
    QTest::newRow("SIGTERM") << true;
}

void TestX11EndWhileDecoding::endsAtOnce() {
    QFETCH(bool, bySignal);
    QTemporaryDir dir;
    const QString folder = dir.filePath("config/Quorin/Vemra64");
    const QString first = dir.filePath("first.png"), next = dir.filePath("next.png");
    listOnePicture(first, folder);
    QImage image(320, 200, QImage::Format_RGB32);
    image.fill(Qt::darkMagenta);
    QVERIFY(image.save(next));
    writeFile(folder + "/ImgSlst1.lst",
              QFile::encodeName(first) + "\r\n" + QFile::encodeName(next) + "\r\n");
    // In the list's order, the next picture a second after the first, each
    // centred (placed at random, the first might miss the pixel looked at,
    // and the held next one never comes to cover it).
    const QString ini = folder + "/Vemra64.ini";
    writeFile(ini, "[ImgSaver]\r\norder=0\r\njikan=1\r\npostion=0\r\nhowtosel=0\r\nWorkFolder=" +
                       QFile::encodeName(folder) + "\r\n");

    HeldReads held;
    QString error;
    QVERIFY2(held.hold(next, &error), qPrintable(error));

    QProcess program;
    QProcessEnvironment env = m_xvfb.environment();
    env.insert("XDG_CONFIG_HOME", dir.filePath("config"));
    program.setProcessEnvironment(env);
    program.start(m_program, {"/s"});
    QVERIFY(program.waitForStarted(10000));
    const auto stop = qScopeGuard([&] {
        program.kill();
        program.waitForFinished(5000);
    });
    QCOMPARE(m_xvfb.waitForRootPixel(320, 240, "008080", 15000), QStringLiteral("008080"));
    QVERIFY2(held.waitForRead(15000), "the next picture was never read");

    if (bySignal)
        QCOMPARE(::kill(pid_t(program.processId()), SIGTERM), 0);
    else
        m_xvfb.run({"xdotool", "click", "1"});
    // The decode cannot end while its read is held: only a program that does
    // not wait for it gets here.
    QVERIFY2(program.waitForFinished(20000), "the program waited for the decode");
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
    const QByteArray written = readFile(ini);
    QVERIFY2(written.contains("[Parm1]") && written.contains("jikan=1"), written.constData());
}

QTEST_GUILESS_MAIN(TestX11EndWhileDecoding)
#include "tst_x11_end_while_decoding.moc"
