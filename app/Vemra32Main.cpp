#include "app/Vemra32Main.h"

#include "app/ModeDecision.h"
#include "images/Imgcont1.h"
#include "platform/Clock.h"
#include "slideshow/QtMusicPlayer.h"
#include "platform/Application.h"
#include "settings/ImgSET1.h"

#include <QApplication>
#include <QMessageBox>
#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>

QEvent::Type SystemCommandEvent::eventType() {
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

TVemraMainForm::TVemraMainForm(const QStringList& arguments, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
    , TSlideshow(static_cast<SlideshowHost&>(*this)) {
    setWindowTitle(QStringLiteral("Vemra64 for Windows"));
    setAttribute(Qt::WA_OpaquePaintEvent);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::black);
    pal.setColor(QPalette::WindowText, Qt::white);
    setPalette(pal);
    QFont formFont(QStringLiteral("ＭＳ Ｐ明朝"));
    formFont.setPixelSize(13);
    setFont(formFont);
    // Every mouse move counts towards the exit rule, with or without a button.
    setMouseTracking(true);

    Timer1 = new QTimer(this);
    Timer1->setTimerType(Qt::PreciseTimer);
    connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });

    CreateImageLoader();
    setCursor(Qt::BlankCursor);

    IniPath = BuildIniPath();
    LoadSettings();

    SetCanvasFont();

    RequestTimerResolution();

    switch (DecideMode(arguments.value(0))) {
    case StartMode::Configuration:
        ShowSettingsDialog();
        platform::terminateApplication();
        break;
    case StartMode::Preview:
        setWindowState(Qt::WindowMinimized);
        platform::terminateApplication();
        break;
    case StartMode::Slideshow:
        PrepareSlideshow();
        showScreenSaverWindow();
        break;
    case StartMode::None:
        break;
    }
}

TVemraMainForm::~TVemraMainForm() {
    FormDestroy();
}

void TVemraMainForm::LoadSettings() {
    const QScreen* primary = QGuiApplication::primaryScreen();
    ::LoadSettings(IniFile::load(IniPath), ScreenSaverSettings, CarriedSettings,
                   primary ? primary->size() : QSize());
    ImageLoader->SetJpegOptions(CarriedSettings.fProgressiveDisplay, CarriedSettings.fSmoothing);
}

void TVemraMainForm::RequestTimerResolution() {
    for (unsigned period = 1; period <= 1000; ++period) {
        if (platform::timeBeginPeriod(period) != platform::kTimerNoCanDo)
            break;
    }
}

void TVemraMainForm::ShowSettingsDialog() {
    TImgParaSetDlg1 dialog(this);
    dialog.setWindowTitle(QStringLiteral("スライドショーの設定"));
    dialog.exec();
}

QScreen* TVemraMainForm::ScreenUnderPointer() const {
    QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    return screen ? screen : QGuiApplication::primaryScreen();
}

void TVemraMainForm::showScreenSaverWindow() {
    QScreen* screen = ScreenUnderPointer();
    // Without a window manager a full-screen request alone leaves the window at
    // its default size, so place it over the monitor first.
    if (screen)
        setGeometry(screen->geometry());
    showFullScreen();
    raise();
    activateWindow();
}

void TVemraMainForm::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    FormShow();
}

void TVemraMainForm::FormShow() {
    // Staying on top is part of the window flags from construction: changing
    // flags on a shown window re-creates it on X11.
    fBusy = 0;
}

TRect TVemraMainForm::DrawingArea() {
    const QPoint pointer = QCursor::pos();
    for (QScreen* screen : QGuiApplication::screens()) {
        const QRect work = screen->availableGeometry();
        if (work.contains(pointer))
            return {work.left(), work.top(), work.left() + work.width(), work.top() + work.height()};
    }
    const QScreen* primary = QGuiApplication::primaryScreen();
    const QSize size = primary ? primary->size() : QSize();
    return {0, 0, size.width(), size.height()};
}

QSize TVemraMainForm::SurfaceSize() {
    const QScreen* screen = ScreenUnderPointer();
    return screen ? screen->geometry().size() : QSize();
}

int TVemraMainForm::ScreenDepth() {
    const QScreen* screen = ScreenUnderPointer();
    return screen ? screen->depth() : 32;
}

void TVemraMainForm::PrepareWindow() {
    setCursor(Qt::BlankCursor);
    setAttribute(Qt::WA_InputMethodEnabled, false);
    // The show paints every pixel itself; the system must not erase first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
}

void TVemraMainForm::ShowEmptyListWarning() {
    // The pointer is visible while the box asks for a click.
    QApplication::setOverrideCursor(Qt::ArrowCursor);
    QMessageBox box(QMessageBox::Warning, QStringLiteral("警告"),
                    QStringLiteral("画像ファイルがありません\n\n    画像ファイルを確認して下さい。!!"),
                    QMessageBox::Ok, QApplication::activeWindow());
    box.exec();
    QApplication::restoreOverrideCursor();
}

void TVemraMainForm::StartTimer(int periodMs) {
    Timer1->setInterval(periodMs);
    Timer1->start();
}

MusicPlayer& TVemraMainForm::Player() {
    if (!m_player)
        m_player = std::make_unique<QtMusicPlayer>();
    return *m_player;
}

void TVemraMainForm::Present(const QRect& area) {
    m_presenting = true;
    repaint(area);
    m_presenting = false;
}

void TVemraMainForm::ShowMemoryMessage() {
    QMessageBox::critical(QApplication::focusWidget(), QStringLiteral("Error!!"),
                          QStringLiteral("メモリが確保出来ません!!"));
}
