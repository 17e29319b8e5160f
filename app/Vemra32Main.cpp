#include "app/Vemra32Main.h"

#include "app/ModeDecision.h"
#include "platform/Application.h"
#include "settings/ImgSET1.h"

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>

QEvent::Type SystemCommandEvent::eventType() {
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

TVemraMainForm::TVemraMainForm(const QStringList& arguments, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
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

    setCursor(Qt::BlankCursor);

    IniPath = BuildIniPath();
    LoadSettings();

    CanvasFont = QFont(ScreenSaverSettings.FontName);
    if (ScreenSaverSettings.FontSize > 0)
        CanvasFont.setPointSize(ScreenSaverSettings.FontSize);
    const int bgr = ScreenSaverSettings.FontColor;
    CanvasFontColor = QColor(bgr & 0xFF, (bgr >> 8) & 0xFF, (bgr >> 16) & 0xFF);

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

void TVemraMainForm::PrepareSlideshow() {
    // The lists, the timing and the timer arrive with the slideshow engine;
    // until then the show is the waiting black window.
}

void TVemraMainForm::showScreenSaverWindow() {
    QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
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
