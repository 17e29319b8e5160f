#pragma once

#include "platform/Rect.h"
#include "settings/SettingsStore.h"
#include "slideshow/ModeDecision.h"
#include "slideshow/Slideshow.h"

#include <QEvent>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

class QPainter;
class QTimer;
class QScreen;
class QWindow;

namespace vemra {
class MonitorCovers;
}
namespace platform {
class X11SharedSurface;
}

// A system command sent to the main window. X11 sends none of these, but the
// window keeps the filter so a host that forwards such requests is answered.
class SystemCommandEvent : public QEvent {
public:
    static constexpr int kScreenSave = 0xF140;
    explicit SystemCommandEvent(int command)
        : QEvent(eventType())
        , m_command(command) {}
    int command() const { return m_command; }
    static QEvent::Type eventType();

private:
    int m_command;
};

// True for a system command asking to start the screen saver.
bool IsScreenSaveRequest(int command);

// The screen saver's main window. Its constructor does all start-up work and
// decides the mode from the first command-line argument.
class TVemraMainForm : public QWidget, public SlideshowHost, public TSlideshow {
    Q_OBJECT

public:
    // `arguments` are the command-line arguments without the program name.
    explicit TVemraMainForm(const QStringList& arguments, QWidget* parent = nullptr);
    ~TVemraMainForm() override;

    // Covers the monitor under the pointer with the borderless, topmost window
    // (on Wayland, which tells no program where the pointer is, the output
    // the compositor puts a new window on), and every other monitor with a
    // black window.
    void showScreenSaverWindow();

    // After the close: a picture still being decoded ahead is not waited
    // for; the process ends at once.
    void ExitIfDecoding();

    // Shown in a screen-saver host's window (-root with a window to draw in,
    // -window-id): the window's size is the drawing area, input never ends
    // the show, and the host ends it with SIGTERM or by destroying its window.
    bool Hosted() const { return m_hosted; }
    void HostResized(QSize size);

    int MouseMoveCount = 0;
    QTimer* Timer1 = nullptr;

    // The window's side of the slideshow.
    TRect DrawingArea() override;
    QSize SurfaceSize() override;
    int ScreenDepth() override;
    void PrepareWindow() override;
    void ShowEmptyListWarning() override;
    void StartTimer(int periodMs) override;
    MusicPlayer& Player() override;
    void Present(const QRect& area) override;
    QImage NewSurface(QSize size) override;
    void ShowMemoryMessage() override;
    QPaintEngine* paintEngine() const override;

protected:
    bool event(QEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;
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
    void RequestTimerResolution();
    QScreen* ScreenUnderPointer() const;
    // The monitor the show runs on: the one it was shown on, else the one
    // under the pointer.
    QScreen* ShowScreen() const;
    void ShowOn(QScreen* screen);
    void ShowWhereTheCompositorPlacesIt();
    void PlacementPainted();
    void SettlePlacement();
    // Fits a running show to a new drawing area and surface; the screen is
    // black until the next picture, as after any repaint the system asks for.
    void ResizeShow(QSize area, QSize surface);
    void FitShowTo(QScreen* screen);
    static constexpr int kPlacementWaitMs = 300;
    static constexpr int kPlacementGiveUpMs = 2000;
    bool StartHosted(const QStringList& arguments, vemra::StartMode mode);
    void ShowInHost();
    // A termination signal or the host window's end: close, and leave.
    void EndBySignal();

    void PointerEntered();

    void FormShow();
    void FormMouseMove();
    void FormMouseDown();
    void FormKeyPress();
    void FormPaint();
    bool FormCloseQuery();
    void FormDestroy();
    // What the window shows in `area`: the surface, black beyond it, and a
    // host mode's message.
    void DrawWindow(QPainter& painter, const QRect& area);

    std::unique_ptr<MusicPlayer> m_player;
    // The surface's memory, shared with the X server; null when drawing
    // through Qt (Wayland, or a server that cannot share it).
    std::unique_ptr<platform::X11SharedSurface> m_sharedSurface;
    bool m_sharedSurfaceShown = false;
    std::unique_ptr<vemra::MonitorCovers> m_covers;
    QPointer<QScreen> m_showScreen;
    // The Wayland show from its first appearance until it goes full screen.
    enum class Placing { Done, Waiting, Painted };
    Placing m_placing = Placing::Done;
    // Set while the show puts its own drawing on the screen, so the paint
    // that follows presents the surface instead of blanking it.
    bool m_presenting = false;

    bool m_hosted = false;
    std::optional<unsigned long> m_hostWindow;
    QSize m_hostSize;
    QWindow* m_hostParent = nullptr;
    // A message that a host mode draws in the window instead of a box nobody can answer.
    QString m_hostMessage;
};

// The program entry: runs the application and returns its exit code (0).
int RunProgram(int& argc, char** argv);
