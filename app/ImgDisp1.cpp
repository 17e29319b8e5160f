#include "app/ImgDisp1.h"

#include "images/Imgcont1.h"
#include "platform/Bitmap.h"

#include <QPainter>

QPointer<TFrmImageDisp> FrmImageDisp;

TImage::TImage(QWidget* parent)
    : QWidget(parent) {}

void TImage::setPicture(const QImage& picture) {
    m_picture = picture;
    update();
}

void TImage::setStretch(bool on) {
    m_stretch = on;
    update();
}

void TImage::paintEvent(QPaintEvent*) {
    if (m_picture.isNull())
        return;
    QPainter painter(this);
    if (m_stretch)
        painter.drawImage(rect(), m_picture);
    else
        painter.drawImage(QPoint(0, 0), m_picture);
}

TFrmImageDisp::TFrmImageDisp(QWidget* owner)
    : QWidget(owner, Qt::Window) {
    setObjectName(QStringLiteral("FrmImageDisp"));
    setWindowTitle(QStringLiteral("画像イメージ"));
    QFont face(QStringLiteral("ＭＳ Ｐゴシック"));
    face.setPixelSize(12);
    setFont(face);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Button);
    Image1 = new TImage(this);
    Image1->setObjectName(QStringLiteral("Image1"));
    resize(225, 518);
}

void TFrmImageDisp::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    Image1->setGeometry(rect());
}

QSize PreviewClientSize(QSize picture, int dispImgSize) {
    int w = picture.width();
    int h = picture.height();
    // Past 31 halvings nothing is left of any int; stopping there keeps the
    // loop short for absurd settings.
    for (int i = 0; i < dispImgSize && i < 32; ++i) {
        w >>= 1;
        h >>= 1;
    }
    return {w, h};
}

void ShowImagePreview(TFrmImageDisp* preview, const QString& path, int dispImgSize) {
    if (!preview || !ImageLoader)
        return;
    Bitmap bitmap;
    if (!ImageLoader->LoadImageFile(path, bitmap) || bitmap.empty())
        return;
    if (!preview->isVisible())
        preview->show();
    const int halvings = dispImgSize < 0 ? 0 : dispImgSize;
    preview->Image1->setStretch(halvings != 0);
    preview->resize(PreviewClientSize(QSize(bitmap.width(), bitmap.height()), halvings));
    preview->Image1->setPicture(bitmap.image().copy());
}
