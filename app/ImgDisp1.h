#pragma once

#include <QImage>
#include <QPointer>
#include <QString>
#include <QWidget>

// A picture control: draws its picture at its natural size from the top-left
// corner, or stretched over the whole control.
class TImage : public QWidget {
public:
    explicit TImage(QWidget* parent = nullptr);

    void setPicture(const QImage& picture);
    const QImage& picture() const { return m_picture; }
    void setStretch(bool on);
    bool stretch() const { return m_stretch; }

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    QImage m_picture;
    bool m_stretch = false;
};

// The preview window: one picture control over the whole client area. It
// starts hidden; closing it only hides it, so the next preview shows it again.
class TFrmImageDisp : public QWidget {
public:
    explicit TFrmImageDisp(QWidget* owner = nullptr);

    TImage* Image1 = nullptr;

protected:
    void resizeEvent(QResizeEvent* e) override;
};

// The preview window of the open settings dialog.
extern QPointer<TFrmImageDisp> FrmImageDisp;

// The client size a w x h picture is shown at: halved `dispImgSize` times
// (a negative count counts as 0).
QSize PreviewClientSize(QSize picture, int dispImgSize);

// Loads `path` and shows it in `preview`, showing the window when hidden:
// at full size, or halved `dispImgSize` times and stretched to fit. A file
// that does not load, or any error on the way, leaves the window as it was.
void ShowImagePreview(TFrmImageDisp* preview, const QString& path, int dispImgSize);
