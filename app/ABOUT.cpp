/*
 * Builds and runs the modal About box. ShowAboutBox creates the dialog, publishes it in AboutBox
 * and blocks until it closes. The constructor lays out fixed positions and then fills the captions
 * through ReadVersionValue, which turns an index into a value name and queries the version table.
 * Labels send no click signals, so the dialog watches two of them through eventFilter; a
 * double-click on Comments opens the address with the function SetUrlOpener last installed, or
 * with the desktop's browser when there is none.
 */
#include "app/ABOUT.h"

#include "platform/VersionTable.h"

#include <QDesktopServices>
#include <QEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QSvgRenderer>

#include <memory>

// Turns null by itself when the box is destroyed, so nothing has to reset it after ShowAboutBox
// returns.
QPointer<TAboutBox> AboutBox;

namespace {

// Empty until SetUrlOpener fills it. Returned by reference so that SetUrlOpener can exchange the
// function in place.
UrlOpener& CurrentUrlOpener() {
    static UrlOpener opener;
    return opener;
}

QLabel* MakeLabel(QWidget* parent, const char* name, const QString& caption, QPoint at,
                  const QColor& color) {
    auto* label = new QLabel(caption, parent);
    label->setObjectName(QLatin1String(name));
    QFont face(QStringLiteral("ＭＳ ゴシック"));
    face.setPixelSize(12);
    label->setFont(face);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    label->move(at);
    label->adjustSize();
    return label;
}

// The program's own icon, the picture the package installs; compiled in, so
// the box shows it from the build folder as well as from an installation.
QPixmap ProgramIconPixmap(int size, qreal ratio) {
    // At size 48 and ratio 2 the pixmap holds 96 by 96 real pixels. The ratio is set before the
    // painter starts, so the drawing below still counts in 48 logical units. A new pixmap's
    // content is undefined, hence the transparent fill.
    QPixmap pixmap(QSize(size, size) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QSvgRenderer svg(QStringLiteral(":/vemra/program.svg"));
    QPainter painter(&pixmap);
    svg.render(&painter, QRectF(0, 0, size, size));
    return pixmap;
}

// Labels size themselves to their text.
void SetCaption(QLabel* label, const QString& caption) {
    label->setText(caption);
    label->adjustSize();
}

} // namespace

QString VersionValueName(int index) {
    switch (index) {
    case 0:
        return QStringLiteral("CompanyName");
    case 1:
        return QStringLiteral("FileDescription");
    case 2:
        return QStringLiteral("FileVersion");
    case 3:
        return QStringLiteral("InternalName");
    case 4:
        return QStringLiteral("LegalCopyright");
    case 5:
        return QStringLiteral("OriginalFilename");
    case 7:
        return QStringLiteral("ProductName");
    case 8:
        return QStringLiteral("Comments");
    case 9:
        return QStringLiteral("LegalTrademarks");
    case 10:
        return QStringLiteral("PrivateBuild");
    case 11:
        return QStringLiteral("SpecialBuild");
    default:
        return QStringLiteral("ProductVersion");
    }
}

QString ReadVersionValue(int index) {
    const QString query = QStringLiteral("\\StringFileInfo\\041103a4\\") + VersionValueName(index);
    return QueryVersionValue(ProgramVersionInfo(), query).value_or(QString());
}

UrlOpener SetUrlOpener(UrlOpener opener) {
    // The move leaves the stored function in an unspecified state, so the next line must assign it
    // even when the new opener is empty.
    UrlOpener previous = std::move(CurrentUrlOpener());
    CurrentUrlOpener() = std::move(opener);
    return previous;
}

TAboutBox::TAboutBox(QWidget* owner)
    : QDialog(owner) {
    setObjectName(QStringLiteral("AboutBox"));
    setWindowTitle(QStringLiteral("バージョン情報"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setFixedSize(309, 218);
    QFont face(QStringLiteral("MS Sans Serif"));
    face.setPixelSize(11);
    setFont(face);
    QPalette palette = this->palette();
    palette.setColor(QPalette::WindowText, Qt::black);
    setPalette(palette);

    Panel1 = new QFrame(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    Panel1->setGeometry(0, 0, 309, 172);

    ProgramIcon = new QLabel(Panel1);
    ProgramIcon->setObjectName(QStringLiteral("ProgramIcon"));
    ProgramIcon->setGeometry(8, 8, 65, 57);
    ProgramIcon->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    ProgramIcon->setPixmap(ProgramIconPixmap(48, devicePixelRatioF()));
    ProgramIcon->installEventFilter(this);

    const QColor blue(Qt::blue);
    const QColor navy(0, 0, 0x80);
    EdFileDescription = MakeLabel(Panel1, "EdFileDescription",
                                  QStringLiteral("多機能画像スクリーンセーバー"), {74, 17}, blue);
    ProductName = MakeLabel(Panel1, "ProductName", QStringLiteral("Product Name"), {74, 40}, blue);
    Version = MakeLabel(Panel1, "Version", QStringLiteral("Version"), {120, 64}, blue);
    Copyright = MakeLabel(Panel1, "Copyright", QStringLiteral("Copyright"), {53, 120}, blue);
    Comments = MakeLabel(Panel1, "Comments", QStringLiteral("Comments"), {53, 138}, navy);
    Comments->setAlignment(Qt::AlignCenter);
    Comments->installEventFilter(this);

    OKButton = new QPushButton(QStringLiteral("OK"), this);
    OKButton->setObjectName(QStringLiteral("OKButton"));
    OKButton->setGeometry(120, 178, 65, 33);
    OKButton->setDefault(true);
    OKButton->setFocus();
    connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);

    // These calls replace the captions given to MakeLabel and resize the labels to fit. A value
    // that cannot be read arrives as an empty string: Version then shows only its prefix, the
    // other three show nothing. EdFileDescription keeps its fixed text.
    SetCaption(Version, QStringLiteral("     Version ") + ReadVersionValue(2));
    SetCaption(ProductName, ReadVersionValue(7));
    SetCaption(Copyright, ReadVersionValue(4));
    SetCaption(Comments, ReadVersionValue(8));
}

void TAboutBox::ProgramIconClick() {}

void TAboutBox::CommentsDblClick() {
    // The browser not opening is no concern of the box: its result is not asked.
    const QUrl address(kMakerWebAddress);
    // An empty std::function tests as false, which selects the desktop's browser.
    if (const UrlOpener& opener = CurrentUrlOpener())
        opener(address);
    else
        QDesktopServices::openUrl(address);
}

// Returning true ends the event here, so the label itself does not receive it; everything else
// goes on to QDialog.
bool TAboutBox::eventFilter(QObject* watched, QEvent* e) {
    if (watched == Comments && e->type() == QEvent::MouseButtonDblClick) {
        CommentsDblClick();
        return true;
    }
    if (watched == ProgramIcon && e->type() == QEvent::MouseButtonRelease) {
        ProgramIconClick();
        return true;
    }
    return QDialog::eventFilter(watched, e);
}

void TAboutBox::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        // Centres the window including its title bar on the primary screen, whichever screen the
        // owner is on. move() also counts from the frame's corner, so the two agree.
        QRect frame = frameGeometry();
        frame.moveCenter(screen->geometry().center());
        move(frame.topLeft());
    }
    OKButton->setFocus();
}

void ShowAboutBox(QWidget* owner) {
    auto box = std::make_unique<TAboutBox>(owner);
    // Set before exec(), whose event loop runs until the box closes, so code called meanwhile can
    // reach the box. The unique_ptr deletes it on return.
    AboutBox = box.get();
    box->exec();
}
