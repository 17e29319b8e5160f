// The real player on Qt Multimedia: it runs in real time even without a sound card.
#include "app/QtMusicPlayer.h"
#include "support/Files.h"
#include "tools/AudioWriter.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>

// The members at the end write each test's sound file to a temporary folder that is deleted with
// the test object.
class TestMusicPlayer : public QObject {
    Q_OBJECT

private slots:
    void playsToTheEnd_data();
    void playsToTheEnd();
    void unplayableFileIsAnError_data();
    void unplayableFileIsAnError();

private:
    QTemporaryDir m_dir;
    // Returns the full path, keeping the ending given in `name`.
    QString write(const QString& name, const QByteArray& bytes) {
        writeFile(m_dir.filePath(name), bytes);
        return m_dir.filePath(name);
    }
};

void TestMusicPlayer::playsToTheEnd_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("WAV") << "tune.wav" << makeTuneWav(600);
    QTest::newRow("MIDI") << "tune.mid" << makeTuneMidi();
}

void TestMusicPlayer::playsToTheEnd() {
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QtMusicPlayer player;
    player.setFileName(write(name, bytes));
    // Set before open, whose outcome is read from error right after the call.
    player.setWait(true);
    player.open();
    QCOMPARE(player.error(), 0);
    QVERIFY(player.length() > 0);
    player.play();
    // Still playing shortly after the start; counted as finished at the end,
    // so the show moves on to the next track.
    QTRY_VERIFY_WITH_TIMEOUT(player.position() > 0, 5000);
    // The position must reach the full length, not just come near it. The limit of 15 seconds is
    // only there to end a test whose player has stalled.
    QTRY_VERIFY_WITH_TIMEOUT(player.position() >= player.length(), 15000);
    player.close();
}

void TestMusicPlayer::unplayableFileIsAnError_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("text named .mp3") << "notes.mp3" << QByteArray("just words, no sound\n");
    QTest::newRow("empty .wav") << "empty.wav" << QByteArray();
    // An empty name tells the test to use a path where nothing was written.
    QTest::newRow("missing file") << "" << QByteArray();
}

void TestMusicPlayer::unplayableFileIsAnError() {
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QtMusicPlayer player;
    player.setFileName(name.isEmpty() ? m_dir.filePath("absent.wav") : write(name, bytes));
    player.setWait(true);
    QElapsedTimer timer;
    timer.start();
    player.open();
    QVERIFY(player.error() != 0);
    // Failing is not enough: open must also return within its own time limit, with one second
    // allowed on top for a slow machine.
    QVERIFY(timer.elapsed() <= QtMusicPlayer::kOpenTimeoutMs + 1000);
    player.close();
}

QTEST_MAIN(TestMusicPlayer)
#include "tst_musicplayer.moc"
