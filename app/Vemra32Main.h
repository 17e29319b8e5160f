#pragma once

#include "platform/Rect.h"
#include "settings/SettingsStore.h"

#include <QColor>
#include <QEvent>
#include <QFont>
#include <QStringList>
#include <QWidget>

class QTimer;

// A system command sent to the main window. X11 sends none of these, but the
// window keeps the filter so a host that forwards such requests is answered.
class SystemCommandEvent : public QEvent {
public:
    static constexpr int kScreenSave = 0xF140;
    explicit SystemCommandEvent(int command) : QEvent(eventType()), m_command(command) {}
    int command() const { return m_command; }
    static QEvent::Type eventType();

private:
    int m_command;
};

// True for a system command asking to start the screen saver.
bool IsScreenSaveRequest(int command);

// The screen saver's main window. Its constructor does all start-up work and
// decides the mode from the first command-line argument.
class TVemraMainForm : public QWidget {
    Q_OBJECT

public:
    // `arguments` are the command-line arguments without the program name.
    explicit TVemraMainForm(const QStringList& arguments, QWidget* parent = nullptr);
    ~TVemraMainForm() override;

    // Covers the monitor under the pointer with the borderless, topmost window.
    void showScreenSaverWindow();

    // Settings read at construction; never reloaded.
    ::ScreenSaverSettings ScreenSaverSettings;
    ::CarriedSettings CarriedSettings;

    QStringList ImgList;
    QStringList FolderList;
    QStringList BgmList;
    int ImgCount = 0;
    int ImgIndex = 0;
    int StepNo = 0;
    int fReady = 0;
    int fBusy = 0;
    int fInStep = 0;
    int MouseMoveCount = 0;
    QString InfoText;
    int ScrWidth = 0;
    int ScrHeight = 0;
    int ImgWidth = 0;
    int ImgHeight = 0;
    TRect EraseRect;
    TRect ImgRect;
    int LastX = 0;
    int LastY = 0;
    int BgmIndex = 0;
    int BgmCount = 0;
    int fBgmPlaying = 0;

    QTimer* Timer1 = nullptr;

    // The font and colour the information line is drawn with.
    QFont CanvasFont;
    QColor CanvasFontColor;

protected:
    bool event(QEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

private:
    void LoadSettings();
    void SaveOnClose();
    void ShowSettingsDialog();
    void PrepareSlideshow();
    void RequestTimerResolution();

    void FormShow();
    void FormMouseMove();
    void FormMouseDown();
    void FormKeyPress();
    void FormPaint();
    bool FormCloseQuery();
    void FormDestroy();
};

// The program entry: runs the application and returns its exit code (0).
int RunProgram(int& argc, char** argv);
