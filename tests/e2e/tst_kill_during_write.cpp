// The program killed (SIGKILL) at a random moment while it writes: the show's
// close writing the settings back, the dialog's OK writing the settings and
// the three lists. After every trial each file holds either what it held
// before or what the write was putting there, whole; a temporary file a kill
// leaves ("<name>.XXXXXX") goes with the next write of that file, and nothing
// else is ever left in the folder. VEMRA_KILL_TRIALS sets the trials of each kind (20 unless
// told; `make torture` runs 1000).
#include "support/Files.h"
#include "support/XvfbServer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <csignal>

namespace {

// The settings folder's files before a write, each made so that the write
// changes it: the lists have bare LF line ends, which every write replaces
// with CR LF; the settings file lacks the sections a close adds.
const QByteArray kOldIni = "[ImgSaver]\r\njikan=3\r\nKoukaRitu=50\r\nWorkFolder=<folder>\r\n";
const QByteArray kOldList1 = "<folder>/picture.png\n";
const QByteArray kOldList2 = "/no/such/folder\n";
const QByteArray kOldList3 = "/no/such/tune.wav\n";
const QStringList kFiles{"Vemra64.ini", "ImgSlst1.lst", "ImgSlst2.lst", "ImgSlst3.lst"};

} // namespace

class TestKillDuringWrite : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void killed_data();
    void killed();

private:
    QString run(const QStringList& command);
    QString folder() const { return m_config.filePath("Quorin/Vemra64"); }
    void writeOldFiles();
    // The folder's files, without the temporaries of killed writes.
    QMap<QString, QByteArray> readFiles() const;
    QStringList temporaries() const;
    // Starts the program, waits for its window, and asks for the write;
    // returns at once, the key on its way.
    void startAndAskToWrite(QProcess& program, const QString& kind);

    XvfbServer m_xvfb;
    QString m_program;
    QTemporaryDir m_config;
    QProcess m_key;
};

void TestKillDuringWrite::initTestCase() {
    m_program = qEnvironmentVariable("VEMRA_PROGRAM");
    QVERIFY2(QFileInfo(m_program).isExecutable(), "VEMRA_PROGRAM must name the built program");
    QVERIFY2(!QStandardPaths::findExecutable("xdotool").isEmpty(),
             "xdotool missing: run scripts/install-deps");
    QString error;
    QVERIFY2(m_xvfb.start("800x600x24", &error), qPrintable(error));
    listOnePicture(m_config.filePath("picture.png"), folder());
}

QString TestKillDuringWrite::run(const QStringList& command) {
    return m_xvfb.run(command);
}

void TestKillDuringWrite::writeOldFiles() {
    QDir dir(folder());
    const QStringList left = temporaries();
    for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden))
        if (!left.contains(name))
            QVERIFY(dir.remove(name));
    const QByteArray f = QFile::encodeName(folder());
    writeFile(dir.filePath("Vemra64.ini"), QByteArray(kOldIni).replace("<folder>", f));
    writeFile(dir.filePath("ImgSlst1.lst"),
              QByteArray(kOldList1).replace("<folder>", QFile::encodeName(m_config.path())));
    writeFile(dir.filePath("ImgSlst2.lst"), kOldList2);
    writeFile(dir.filePath("ImgSlst3.lst"), kOldList3);
}

QStringList TestKillDuringWrite::temporaries() const {
    return QDir(folder())
        .entryList(QDir::Files | QDir::Hidden)
        .filter(QRegularExpression(
            "^\\.(Vemra64\\.ini|ImgSlst[123]\\.lst)\\.vemra-writing-[A-Za-z0-9]{6}$"));
}

QMap<QString, QByteArray> TestKillDuringWrite::readFiles() const {
    QMap<QString, QByteArray> files;
    const QDir dir(folder());
    const QStringList left = temporaries();
    for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden))
        if (!left.contains(name))
            files.insert(name, readFile(dir.filePath(name)));
    return files;
}

void TestKillDuringWrite::startAndAskToWrite(QProcess& program, const QString& kind) {
    QProcessEnvironment env = m_xvfb.environment();
    env.insert("XDG_CONFIG_HOME", m_config.path());
    program.setProcessEnvironment(env);
    program.setStandardOutputFile(QProcess::nullDevice());
    program.setStandardErrorFile(QProcess::nullDevice());
    program.start(m_program, kind == "close" ? QStringList{"/s"} : QStringList{});
    QVERIFY(program.waitForStarted(10000));
    // On a loaded machine the window can take longer than one search waits.
    QString window;
    QElapsedTimer waited;
    for (waited.start(); window.isEmpty() && waited.elapsed() < 60000;)
        window = run({"xdotool", "search", "--sync", "--onlyvisible", "--pid",
                      QString::number(program.processId())})
                     .section('\n', 0, 0);
    QVERIFY2(!window.isEmpty(), "no window appeared");
    if (kind == "close") {
        // As a session's end closes it: the settings are written back.
        ::kill(pid_t(program.processId()), SIGTERM);
    } else {
        run({"xdotool", "windowfocus", "--sync", window});
        m_key.waitForFinished();
        m_key.setProcessEnvironment(m_xvfb.environment());
        m_key.start("xdotool", {"key", "Return"});
        QVERIFY(m_key.waitForStarted(10000));
    }
}

void TestKillDuringWrite::killed_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("the show's close") << "close";
    QTest::newRow("the dialog's OK") << "ok";
}

void TestKillDuringWrite::killed() {
    QFETCH(QString, kind);
    const int trials = qEnvironmentVariableIsSet("VEMRA_KILL_TRIALS")
                           ? qEnvironmentVariableIntValue("VEMRA_KILL_TRIALS")
                           : 20;

    // What the write puts there, from a run left to finish.
    writeOldFiles();
    const QMap<QString, QByteArray> before = readFiles();
    QMap<QString, QByteArray> after;
    qint64 writeMs = 0;
    {
        QProcess program;
        startAndAskToWrite(program, kind);
        if (QTest::currentTestFailed())
            return;
        QElapsedTimer timer;
        timer.start();
        QVERIFY2(program.waitForFinished(15000), "the program did not end");
        writeMs = timer.elapsed();
        after = readFiles();
    }
    QStringList names = kFiles;
    names.sort();
    QCOMPARE(after.keys(), names);
    for (const QString& name : kFiles) {
        QVERIFY2(after.contains(name), qPrintable(name));
        QVERIFY2(after[name] != before[name] || (kind == "close" && name != "Vemra64.ini"),
                 qPrintable(name + " is not written by this kind of write"));
    }

    // The kill lands anywhere from the moment the write is asked for to a
    // little after the program would have ended by itself.
    const quint32 seed = QRandomGenerator::global()->generate();
    QRandomGenerator random(seed);
    int sawOld = 0, sawNew = 0;
    for (int trial = 0; trial < trials; ++trial) {
        writeOldFiles();
        QProcess program;
        startAndAskToWrite(program, kind);
        if (QTest::currentTestFailed())
            return;
        QThread::usleep(random.bounded(quint32(qMax<qint64>(writeMs, 5) * 1000 + 1)));
        program.kill();
        program.waitForFinished(10000);
        const QMap<QString, QByteArray> now = readFiles();
        QVERIFY2(now.keys() == after.keys(),
                 qPrintable(QStringLiteral("trial %1 (seed %2): the folder holds %3")
                                .arg(trial)
                                .arg(seed)
                                .arg(now.keys().join(", "))));
        for (const QString& name : kFiles) {
            const bool old = now[name] == before[name];
            const bool fresh = now[name] == after[name];
            QVERIFY2(old || fresh, qPrintable(QStringLiteral("trial %1 (seed %2): %3 is neither "
                                                             "the old nor the new file:\n%4")
                                                  .arg(trial)
                                                  .arg(seed)
                                                  .arg(name, QString::fromUtf8(now[name]))));
            if (name == "Vemra64.ini")
                (old ? sawOld : sawNew) += 1;
        }
    }
    // A write left to finish takes away what killed ones left.
    const int leftByKills = int(temporaries().size());
    writeOldFiles();
    QProcess program;
    startAndAskToWrite(program, kind);
    if (QTest::currentTestFailed())
        return;
    QVERIFY2(program.waitForFinished(15000), "the program did not end");
    QVERIFY2(kind == "close" ? !temporaries().join(' ').contains("Vemra64.ini")
                             : temporaries().isEmpty(),
             qPrintable(temporaries().join(", ")));
    qInfo("%s: %d trials, settings file old %d, new %d, temporaries left %d and then removed "
          "(seed %u, a finished write took %lld ms)",
          qPrintable(kind), trials, sawOld, sawNew, leftByKills, seed, writeMs);
}

QTEST_GUILESS_MAIN(TestKillDuringWrite)
#include "tst_kill_during_write.moc"
