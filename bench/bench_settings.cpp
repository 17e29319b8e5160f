// Start-up cost of the settings: reading a full INI file into the records and
// the write-back on close.
#include "settings/SettingsStore.h"

#include <QTemporaryDir>
#include <QtTest>

class BenchSettings : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        m_path = m_dir.filePath("Vemra64.ini");
        ScreenSaverSettings s;
        CarriedSettings c;
        LoadSettings(IniFile::load(m_path), s, c, QSize(3840, 2160));
        QVERIFY(SaveOnClose(m_path, s, c));
    }
    void loadSettings() {
        ScreenSaverSettings s;
        CarriedSettings c;
        QBENCHMARK {
            LoadSettings(IniFile::load(m_path), s, c, QSize(3840, 2160));
        }
    }
    void saveOnClose() {
        ScreenSaverSettings s;
        CarriedSettings c;
        QBENCHMARK {
            SaveOnClose(m_path, s, c);
        }
    }

private:
    QTemporaryDir m_dir;
    QString m_path;
};

QTEST_GUILESS_MAIN(BenchSettings)
#include "bench_settings.moc"
