/*
 * Tests the picture preview window, the about box and the version values that the box shows. A
 * preview is decoded after ShowImagePreview has returned, so the tests wait with settled before
 * they look at the window's size, its visibility or its picture. The pictures are red on the left
 * and blue on the right, so a few sampled pixels tell whether one was scaled, cut or drawn in its
 * own size. The image loader is a global made once at the start, and the test that takes it away
 * has to put it back for the others.
 */
#include "app/ABOUT.h"
#include "app/ImgDisp1.h"
#include "images/Imgcont1.h"
#include "platform/Application.h"
#include "platform/VersionTable.h"
#include "support/Files.h"
#include "support/ImageCompare.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <climits>

namespace {

// Left half red, right half blue: shows whether a picture is drawn whole,
// stretched or cut.
QImage halvesPicture(QSize size) {
    // With an odd width the extra column is blue: 641 gives 320 red and 321 blue columns. A
    // picture one pixel wide is all blue.
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            image.setPixel(x, y, x < size.width() / 2 ? qRgb(255, 0, 0) : qRgb(0, 0, 255));
    return image;
}

// Waits until the preview's decodes have ended; false when they have not
// within a minute.
bool settled(const TFrmImageDisp* preview) {
    // The wait has to process events, as qWait does, so that a finished decode can reach the
    // window.
    QDeadlineTimer deadline(60000);
    while (preview->PreviewPending() && !deadline.hasExpired())
        QTest::qWait(5);
    // Asked again instead of judging by the deadline, so a decode that ends at the last moment
    // still counts as settled.
    return !preview->PreviewPending();
}

// The point is in the widget's own coordinates, which match the image's pixels at a device pixel
// ratio of 1.
QColor colourAt(QWidget& widget, QPoint at) {
    return QColor(widget.grab().toImage().pixel(at));
}

} // namespace

class TestPreviewAbout : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();

    void previewSize_data();
    void previewSize();
    void stretchedPictureFillsItsPart_data();
    void stretchedPictureFillsItsPart();
    void naturalSizeDrawsFromTopLeft();
    void unreadableFileChangesNothing_data();
    void unreadableFileChangesNothing();
    void secondPreviewReplacesAndCloseOnlyHides();
    void noLoaderNoPreview();
    void largerThanTheScreenIsFitted_data();
    void largerThanTheScreenIsFitted();
    void placedWithItsFrameInTheArea_data();
    void placedWithItsFrameInTheArea();
    void hidingFreesThePicture_data();
    void hidingFreesThePicture();

    void aboutBoxCaptions();
    void aboutBoxShowsTheProgramIcon();
    void versionValues_data();
    void versionValues();
    void versionQuery_data();
    void versionQuery();
    void doubleClickOpensTheAddress();
    void aboutBoxShownModallyAndFreed();

private:
    QString picture(QSize size);
    QTemporaryDir m_dir;
};

void TestPreviewAbout::initTestCase() {
    QVERIFY(m_dir.isValid());
    // Previews need the loader; without one nothing is shown, as a test further down checks.
    CreateImageLoader();
}

// The size is part of the file name, so tests that ask for the same size share one file, written
// on first use.
QString TestPreviewAbout::picture(QSize size) {
    const QString path =
        m_dir.filePath(QStringLiteral("p%1x%2.png").arg(size.width()).arg(size.height()));
    if (!QFile::exists(path))
        halvesPicture(size).save(path);
    return path;
}

// A picture's size after its halvings is the size it is shown at and the
// window's client size, but the window is never narrower than the least
// window that keeps its frame whole: the picture then keeps its own size.
void TestPreviewAbout::previewSize_data() {
    QTest::addColumn<QSize>("image");
    QTest::addColumn<int>("dispImgSize");
    // The number of times each side is halved.
    QTest::addColumn<QSize>("client");
    QTest::addColumn<QSize>("window");
    QTest::addColumn<bool>("stretched");

    QTest::newRow("0: full size") << QSize(640, 480) << 0 << QSize(640, 480) << QSize(640, 480)
                                  << false;
    QTest::newRow("1: one halving")
        << QSize(1000, 750) << 1 << QSize(500, 375) << QSize(500, 375) << true;
    // Each halving rounds down: 641 becomes 320 and then 160, 481 becomes 240 and then 120.
    QTest::newRow("2: odd sizes") << QSize(641, 481) << 2 << QSize(160, 120) << QSize(160, 120)
                                  << true;
    // The width goes 1000, 500, 250, 125, 62 and the height 750, 375, 187, 93, 46. As 62 is less
    // than the least width of 160, only the window is widened.
    QTest::newRow("4: truncates each time")
        << QSize(1000, 750) << 4 << QSize(62, 46) << QSize(160, 46) << true;
    QTest::newRow("1: a single pixel") << QSize(1, 1) << 1 << QSize(0, 0) << QSize(160, 1) << true;
    // 640 is down to 0 after ten halvings, and the other thirty leave it there. The window still
    // gets its least size of 160 by 1.
    QTest::newRow("40: nothing left")
        << QSize(640, 480) << 40 << QSize(0, 0) << QSize(160, 1) << true;
    QTest::newRow("-1 counts as 0")
        << QSize(640, 480) << -1 << QSize(640, 480) << QSize(640, 480) << false;
    QTest::newRow("INT_MIN counts as 0")
        << QSize(320, 200) << INT_MIN << QSize(320, 200) << QSize(320, 200) << false;
}

void TestPreviewAbout::previewSize() {
    QFETCH(QSize, image);
    QFETCH(int, dispImgSize);
    QFETCH(QSize, client);
    QFETCH(QSize, window);
    QFETCH(bool, stretched);

    // The calculation is checked by itself first, so a wrong size can be told from a fault in the
    // window.
    QCOMPARE(PreviewClientSize(image, dispImgSize), client);

    TFrmImageDisp preview;
    QVERIFY(!preview.isVisible());
    ShowImagePreview(&preview, picture(image), dispImgSize);
    QVERIFY(settled(&preview));
    QVERIFY(preview.isVisible());
    QCOMPARE(preview.Image1->stretch(), stretched);
    // Decoded at the size it is shown at, not at its own.
    QCOMPARE(preview.Image1->picture().size(), client.expandedTo(QSize(1, 1)));
    QCOMPARE(preview.size(), window);
    // The picture's area keeps the calculated size even where the window is wider, and may be
    // empty.
    QCOMPARE(preview.Image1->geometry(), QRect(QPoint(0, 0), client));
}

// Stretched over its own size, and no further where the window is wider
// than the picture.
void TestPreviewAbout::stretchedPictureFillsItsPart_data() {
    QTest::addColumn<QSize>("image");
    QTest::addColumn<QSize>("shown");
    QTest::addColumn<QSize>("window");
    QTest::newRow("the whole window") << QSize(800, 200) << QSize(200, 50) << QSize(200, 50);
    // Two halvings take 400 by 200 to 100 by 50, which leaves 60 columns of the window to the
    // right of the picture.
    QTest::newRow("narrower than the least window")
        << QSize(400, 200) << QSize(100, 50) << QSize(160, 50);
}

void TestPreviewAbout::stretchedPictureFillsItsPart() {
    QFETCH(QSize, image);
    QFETCH(QSize, shown);
    QFETCH(QSize, window);
    TFrmImageDisp preview;
    ShowImagePreview(&preview, picture(image), 2);
    QVERIFY(settled(&preview));
    QCOMPARE(preview.size(), window);
    // The samples lie two pixels to each side of the middle, because scaling may blend the colours
    // right at the border.
    const int middle = shown.width() / 2, y = shown.height() / 2;
    QCOMPARE(colourAt(preview, {2, y}), QColor(Qt::red));
    QCOMPARE(colourAt(preview, {middle - 2, y}), QColor(Qt::red));
    QCOMPARE(colourAt(preview, {middle + 2, y}), QColor(Qt::blue));
    // Blue in the last corner shows that the picture was not cut off on the right or at the
    // bottom.
    QCOMPARE(colourAt(preview, {shown.width() - 1, shown.height() - 1}), QColor(Qt::blue));
    // Past the picture's right edge the window's plain background must show, here two pixels
    // beyond it.
    if (window.width() > shown.width())
        QCOMPARE(colourAt(preview, {shown.width() + 2, y}),
                 preview.palette().color(QPalette::Button));
}

void TestPreviewAbout::naturalSizeDrawsFromTopLeft() {
    TFrmImageDisp preview;
    ShowImagePreview(&preview, picture(QSize(240, 60)), 0);
    QVERIFY(settled(&preview));
    QCOMPARE(preview.size(), QSize(240, 60));
    // A larger window shows the picture unscaled in its top-left corner.
    preview.resize(400, 200);
    // The border stays at 120, half of 240. Stretched to the new width of 400 it would lie at 200,
    // and the sample at 125 would be red.
    QCOMPARE(colourAt(preview, {115, 30}), QColor(Qt::red));
    QCOMPARE(colourAt(preview, {125, 30}), QColor(Qt::blue));
    QVERIFY(colourAt(preview, {300, 150}) != QColor(Qt::blue));
}

void TestPreviewAbout::unreadableFileChangesNothing_data() {
    QTest::addColumn<QByteArray>("content"); // empty name: the file does not exist
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("showingBefore");

    QTest::newRow("missing, hidden") << QByteArray() << QString() << false;
    QTest::newRow("text as JPEG, hidden") << QByteArray("not a picture") << "t.jpg" << false;
    QTest::newRow("empty PNG, showing") << QByteArray() << "e.png" << true;
    // The length is given because the bytes contain zeros, at which a plain C string would end.
    // The 16 bytes stop inside the first chunk, before any picture data.
    QTest::newRow("cut PNG, showing")
        << QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16) << "c.png" << true;
    QTest::newRow("unknown kind, showing") << QByteArray("plain") << "notes.txt" << true;
}

void TestPreviewAbout::unreadableFileChangesNothing() {
    QFETCH(QByteArray, content);
    QFETCH(QString, name);
    QFETCH(bool, showingBefore);

    QString path = m_dir.filePath(QStringLiteral("does-not-exist.png"));
    if (!name.isEmpty()) {
        path = m_dir.filePath(name);
        writeFile(path, content);
    }

    TFrmImageDisp preview;
    // The window starts either hidden and empty or showing a good picture; a file that can't be
    // read must leave both states as they are.
    if (showingBefore) {
        ShowImagePreview(&preview, picture(QSize(64, 32)), 0);
        QVERIFY(settled(&preview));
    }
    const QSize sizeBefore = preview.size();
    const QImage pictureBefore = preview.Image1->picture();

    // One halving would switch stretching on if the file were accepted, so the last check also
    // notices a setting changed too early.
    ShowImagePreview(&preview, path, 1);
    QVERIFY(settled(&preview));
    QCOMPARE(preview.isVisible(), showingBefore);
    QCOMPARE(preview.size(), sizeBefore);
    const QString diff = compareImages(preview.Image1->picture(), pictureBefore);
    QVERIFY2(diff.isEmpty(), qPrintable(diff));
    QCOMPARE(preview.Image1->stretch(), false);
}

void TestPreviewAbout::secondPreviewReplacesAndCloseOnlyHides() {
    QWidget dialog;
    // QPointer turns null when its object is deleted, which lets the test see whether closing
    // destroys the window. The dialog owns it and frees it at the end.
    QPointer<TFrmImageDisp> preview = new TFrmImageDisp(&dialog);
    // It has a parent and still must be a window of its own, not a part of the dialog.
    QVERIFY(preview->isWindow());
    QCOMPARE(preview->windowTitle(), QStringLiteral("画像イメージ"));

    ShowImagePreview(preview, picture(QSize(200, 100)), 0);
    QVERIFY(settled(preview));
    QVERIFY(preview->isVisible());
    ShowImagePreview(preview, picture(QSize(360, 300)), 1);
    QVERIFY(settled(preview));
    QVERIFY(preview->isVisible());
    // 360 by 300 halved once, so neither the first picture's size nor its scale is left over.
    QCOMPARE(preview->size(), QSize(180, 150));
    QCOMPARE(preview->Image1->picture().size(), QSize(180, 150));

    QVERIFY(preview->close());
    // Not null, so the close only hid the window and the same object can be used again below.
    QVERIFY(preview);
    QVERIFY(!preview->isVisible());
    ShowImagePreview(preview, picture(QSize(200, 100)), 0);
    QVERIFY(settled(preview));
    QVERIFY(preview->isVisible());
    QCOMPARE(preview->size(), QSize(200, 100));
}

void TestPreviewAbout::noLoaderNoPreview() {
    // Kept so that the global can be put back; the tests after this one need it.
    TImageLoader* loader = ImageLoader;
    ImageLoader = nullptr;
    TFrmImageDisp preview;
    ShowImagePreview(&preview, picture(QSize(64, 32)), 0);
    QVERIFY(settled(&preview));
    // A null window must be accepted without a crash.
    ShowImagePreview(nullptr, picture(QSize(64, 32)), 0);
    // Put back before the last two checks, because a failing check leaves the function at once.
    ImageLoader = loader;
    QVERIFY(!preview.isVisible());
    QVERIFY(preview.Image1->picture().isNull());
}

// The room a preview window has for its picture: the screen's free area less
// the window's frame.
QSize previewRoom() {
    // The frame's size is known only from a window that has been shown, so a probe is opened and
    // measured.
    TFrmImageDisp probe;
    probe.show();
    const QRect frame = probe.frameGeometry(), client = probe.geometry();
    const QMargins margins(client.left() - frame.left(), client.top() - frame.top(),
                           frame.right() - client.right(), frame.bottom() - client.bottom());
    return QGuiApplication::primaryScreen()->availableGeometry().size().shrunkBy(margins);
}

// A picture whose window with its frame would reach past the screen's free
// area comes in a window that fits there, the whole picture scaled down to
// it, sides in the picture's proportion.
void TestPreviewAbout::largerThanTheScreenIsFitted_data() {
    QTest::addColumn<QSize>("image");
    QTest::addColumn<int>("dispImgSize");
    QTest::addColumn<QSize>("shown");
    QTest::addColumn<QSize>("window");
    // The rows are built from the real room, so they hold on a screen of any size that leaves the
    // narrow row under the least width.
    const QSize room = previewRoom();
    const int w = room.width(), h = room.height();
    // The width must shrink to half, and the height shrinks with it. h / 5 * 2 is even, so half of
    // it is exactly h / 5.
    QTest::newRow("twice as wide, own size")
        << QSize(2 * w, h / 5 * 2) << 0 << QSize(w, h / 5) << QSize(w, h / 5);
    // For a room 1280 wide, 512 is halved to 256 on request and again to 128 to fit the height.
    // That is w / 10 and below the least width, so the window is 160 wide.
    QTest::newRow("halved, still twice as high")
        << QSize(w / 5 * 2, 4 * h) << 1 << QSize(w / 10, h) << QSize(160, h);
    // The halving alone brings the picture to exactly the size of the room, so no further scaling
    // may follow.
    QTest::newRow("halved to fit") << QSize(2 * w, 2 * h) << 1 << QSize(w, h) << QSize(w, h);
}

void TestPreviewAbout::largerThanTheScreenIsFitted() {
    QFETCH(QSize, image);
    QFETCH(int, dispImgSize);
    QFETCH(QSize, shown);
    QFETCH(QSize, window);

    TFrmImageDisp preview;
    ShowImagePreview(&preview, picture(image), dispImgSize);
    QVERIFY(settled(&preview));
    QVERIFY(preview.isVisible());
    QCOMPARE(preview.size(), window);
    QCOMPARE(preview.Image1->picture().size(), shown);
    // Stretching depends only on whether halvings were asked for, not on whether the picture was
    // scaled down to fit.
    QCOMPARE(preview.Image1->stretch(), dispImgSize != 0);
    // The frame is checked too, as a client area that fits could still have its title bar outside.
    QVERIFY(
        QGuiApplication::primaryScreen()->availableGeometry().contains(preview.frameGeometry()));
    // The whole picture: red up to the middle, blue from there to the edge.
    const int w = shown.width(), h = shown.height();
    QCOMPARE(colourAt(preview, {w / 2 - 3, h / 2}), QColor(Qt::red));
    QCOMPARE(colourAt(preview, {w / 2 + 3, h / 2}), QColor(Qt::blue));
    QCOMPARE(colourAt(preview, {w - 1, h - 1}), QColor(Qt::blue));
}

// Where the window goes for a picture shown at a size: its client area
// never under the least window, and the window with its frame moved from
// where its frame stands, as little as it takes, into the area.
void TestPreviewAbout::placedWithItsFrameInTheArea_data() {
    QTest::addColumn<QSize>("shown");
    QTest::addColumn<QMargins>("frame"); // left, top, right, bottom
    QTest::addColumn<QRect>("area");
    // Where the frame's top-left corner stands before the move; the expected client area lies
    // further in by the left and top margins.
    QTest::addColumn<QPoint>("frameAt");
    QTest::addColumn<QRect>("client");
    const QMargins titled(1, 20, 1, 5);
    // Reaches from y = 40 down to 40 + 984 = 1024, as if a panel took the top of the screen.
    const QRect belowPanel(0, 40, 1280, 984);
    QTest::newRow("inside stays") << QSize(300, 200) << titled << belowPanel << QPoint(100, 100)
                                  << QRect(101, 120, 300, 200);
    // The frame is 300 + 2 = 302 wide, so it moves left to 1280 - 302 = 978, and the client area
    // starts at 979.
    QTest::newRow("past the right edge") << QSize(300, 200) << titled << belowPanel
                                         << QPoint(1100, 100) << QRect(979, 120, 300, 200);
    // The frame is 200 + 25 = 225 high, so it moves up to 1024 - 225 = 799, and the client area
    // starts at 819.
    QTest::newRow("past the bottom")
        << QSize(300, 200) << titled << belowPanel << QPoint(100, 900) << QRect(101, 819, 300, 200);
    QTest::newRow("under the panel")
        << QSize(300, 200) << titled << belowPanel << QPoint(100, 0) << QRect(101, 60, 300, 200);
    QTest::newRow("left of the screen")
        << QSize(300, 200) << titled << belowPanel << QPoint(-50, 100) << QRect(1, 120, 300, 200);
    // With its margins the window is 1280 by 984, exactly the area, so only one place is left for
    // it.
    QTest::newRow("the whole room")
        << QSize(1278, 959) << titled << belowPanel << QPoint(500, 500) << QRect(1, 60, 1278, 959);
    // The least window of 160 by 1 has a frame of 162 by 26. It moves to 1118 and 998, which puts
    // the client area at 1119 and 1018.
    QTest::newRow("nothing to show")
        << QSize(0, 0) << titled << belowPanel << QPoint(1200, 1020) << QRect(1119, 1018, 160, 1);
    QTest::newRow("narrower than the least window")
        << QSize(62, 46) << titled << belowPanel << QPoint(10, 50) << QRect(11, 70, 160, 46);
    QTest::newRow("no frame") << QSize(300, 200) << QMargins() << QRect(0, 0, 1280, 1024)
                              << QPoint(1200, 1000) << QRect(980, 824, 300, 200);
    QTest::newRow("on the second screen") << QSize(300, 200) << titled << QRect(1280, 0, 1920, 1080)
                                          << QPoint(0, 0) << QRect(1281, 20, 300, 200);
    // A frame 162 wide can't fit into 100. The left edge then wins, and the window reaches out on
    // the right.
    QTest::newRow("an area narrower than the least window")
        << QSize(50, 50) << titled << QRect(0, 0, 100, 100) << QPoint(30, 0)
        << QRect(1, 20, 160, 50);
}

void TestPreviewAbout::placedWithItsFrameInTheArea() {
    QFETCH(QSize, shown);
    QFETCH(QMargins, frame);
    QFETCH(QRect, area);
    QFETCH(QPoint, frameAt);
    QFETCH(QRect, client);
    QCOMPARE(PreviewPlacement(shown, frame, area, frameAt), client);
}

// The window hidden by any way keeps no picture: the next preview decodes its own.
void TestPreviewAbout::hidingFreesThePicture_data() {
    QTest::addColumn<bool>("byClose");
    QTest::newRow("closed") << true;
    QTest::newRow("hidden") << false;
}

void TestPreviewAbout::hidingFreesThePicture() {
    QFETCH(bool, byClose);
    QWidget dialog;
    auto* preview = new TFrmImageDisp(&dialog);
    ShowImagePreview(preview, picture(QSize(300, 200)), 0);
    QVERIFY(settled(preview));
    QVERIFY(!preview->Image1->picture().isNull());
    if (byClose)
        QVERIFY(preview->close());
    else
        preview->hide();
    // Checked without waiting: the picture must be gone as soon as the window is hidden.
    QVERIFY(preview->Image1->picture().isNull());
    ShowImagePreview(preview, picture(QSize(300, 200)), 0);
    QVERIFY(settled(preview));
    QVERIFY(preview->isVisible());
    QCOMPARE(preview->Image1->picture().size(), QSize(300, 200));
    // Closed while the next picture decodes: it stays closed.
    ShowImagePreview(preview, picture(QSize(2400, 1800)), 0);
    // Proves that the window is closed in the middle of a decode. If the call waited for the
    // decode itself, the next steps would test nothing.
    QVERIFY(preview->PreviewPending());
    if (byClose)
        QVERIFY(preview->close());
    else
        preview->hide();
    QVERIFY(settled(preview));
    QVERIFY(!preview->isVisible());
    // The late result must neither bring the window back nor leave a picture in the hidden one.
    QVERIFY(preview->Image1->picture().isNull());
}

void TestPreviewAbout::aboutBoxCaptions() {
    TAboutBox box;
    QCOMPARE(box.windowTitle(), QStringLiteral("バージョン情報"));
    QCOMPARE(box.size(), QSize(309, 218));
    QCOMPARE(box.Panel1->geometry(), QRect(0, 0, 309, 172));
    QCOMPARE(box.EdFileDescription->text(), QStringLiteral("多機能画像スクリーンセーバー"));
    QCOMPARE(box.Version->text(), QStringLiteral("     Version 3.0.0.0"));
    QCOMPARE(box.ProductName->text(), platform::applicationTitle());
    QCOMPARE(box.Copyright->text(), ReadVersionValue(4));
    QVERIFY(!box.Copyright->text().isEmpty());
    QCOMPARE(box.Comments->text(), kMakerWebAddress);
    QCOMPARE(box.OKButton->text(), QStringLiteral("OK"));
    QVERIFY(box.OKButton->isDefault());
    // Labels keep their places and grow with their text.
    QCOMPARE(box.Version->pos(), QPoint(120, 64));
    QCOMPARE(box.Comments->pos(), QPoint(53, 138));
    // The label must be wide enough for its whole text in whatever font the machine uses.
    QVERIFY(box.Comments->width() >= box.Comments->sizeHint().width());
    QCOMPARE(box.Comments->parentWidget(), box.Panel1);
    QCOMPARE(box.OKButton->parentWidget(), &box);
    QCOMPARE(box.Comments->palette().color(QPalette::WindowText), QColor(0, 0, 0x80));
    QCOMPARE(box.Version->palette().color(QPalette::WindowText), QColor(Qt::blue));
}

// The icon the package installs (data/program.svg): a blue sky with a yellow
// sun over a dark frame, drawn at 48 pixels for 64 units.
void TestPreviewAbout::aboutBoxShowsTheProgramIcon() {
    TAboutBox box;
    box.show();
    // The label is grabbed only once the window is really on the screen.
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    QCOMPARE(box.ProgramIcon->geometry(), QRect(8, 8, 65, 57));
    const QImage shown = box.ProgramIcon->grab().toImage();
    // Turns the drawing's units into pixels of the label: 48 / 64 = 0.75, so (20, 30) is read at
    // (15, 22). This needs the icon to start in the label's top-left corner.
    auto at = [&](double x, double y) {
        return QColor(shown.pixel(int(x * 0.75), int(y * 0.75))).name();
    };
    QCOMPARE(at(20, 30), QStringLiteral("#5aa9e6"));   // sky
    QCOMPARE(at(44, 21), QStringLiteral("#ffd166"));   // sun
    QCOMPARE(at(6, 30), QStringLiteral("#1b1b1b"));    // frame
    QCOMPARE(at(20, 55.5), QStringLiteral("#ef476f")); // progress bar
}

void TestPreviewAbout::versionValues_data() {
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("value");
    const QString title = platform::applicationTitle();

    QTest::newRow("0") << 0 << "CompanyName"
                       << "Quorin";
    QTest::newRow("1") << 1 << "FileDescription"
                       << "多機能画像スクリーンセーバー";
    QTest::newRow("2") << 2 << "FileVersion"
                       << "3.0.0.0";
    QTest::newRow("3") << 3 << "InternalName" << title;
    QTest::newRow("4") << 4 << "LegalCopyright"
                       << "Copyright (C) Quorin";
    QTest::newRow("5") << 5 << "OriginalFilename" << title;
    QTest::newRow("6") << 6 << "ProductVersion"
                       << "3.0.0.0";
    QTest::newRow("7") << 7 << "ProductName" << title;
    QTest::newRow("8") << 8 << "Comments" << kMakerWebAddress;
    // The entries 9 to 11 have names but no value, and reading them gives an empty string.
    QTest::newRow("9 absent") << 9 << "LegalTrademarks"
                              << "";
    QTest::newRow("10 absent") << 10 << "PrivateBuild"
                               << "";
    QTest::newRow("11 absent") << 11 << "SpecialBuild"
                               << "";
    // The names end at 11; any number outside 0 to 11, negative ones too, is answered with the
    // product version.
    QTest::newRow("12") << 12 << "ProductVersion"
                        << "3.0.0.0";
    QTest::newRow("-1") << -1 << "ProductVersion"
                        << "3.0.0.0";
    QTest::newRow("INT_MAX") << INT_MAX << "ProductVersion"
                             << "3.0.0.0";
}

void TestPreviewAbout::versionValues() {
    QFETCH(int, index);
    QFETCH(QString, name);
    QFETCH(QString, value);
    QCOMPARE(VersionValueName(index), name);
    QCOMPARE(ReadVersionValue(index), value);
}

void TestPreviewAbout::versionQuery_data() {
    QTest::addColumn<QString>("query");
    QTest::addColumn<bool>("found");
    QTest::addColumn<QString>("value");

    // A query has three parts: the fixed word, the name of the table and the name of the value.
    // Backslashes and slashes both separate them, and letter case doesn't count.
    QTest::newRow("program's table") << "\\StringFileInfo\\041103a4\\FileVersion" << true << "3.0";
    QTest::newRow("slashes") << "/StringFileInfo/041103a4/FileVersion" << true << "3.0";
    QTest::newRow("letter case") << "\\stringfileinfo\\041103A4\\fileversion" << true << "3.0";
    QTest::newRow("the other table") << "\\StringFileInfo\\040904b0\\Comments" << true << "english";
    QTest::newRow("translation not listed")
        << "\\StringFileInfo\\041104b0\\FileVersion" << false << "";
    // Comments exists in the other table only, and the search must not fall back to it.
    QTest::newRow("value only in the other table")
        << "\\StringFileInfo\\041103a4\\Comments" << false << "";
    QTest::newRow("missing value") << "\\StringFileInfo\\041103a4\\Nothing" << false << "";
    QTest::newRow("not a string query") << "\\VarFileInfo\\041103a4\\FileVersion" << false << "";
    QTest::newRow("too short") << "\\StringFileInfo\\041103a4" << false << "";
}

void TestPreviewAbout::versionQuery() {
    QFETCH(QString, query);
    QFETCH(bool, found);
    QFETCH(QString, value);
    VersionInfo info;
    // The table most rows ask for comes second, so a lookup that just took the first one would
    // fail.
    info.Tables.append({QStringLiteral("040904b0"), {{QStringLiteral("Comments"), "english"}}});
    info.Tables.append({QStringLiteral("041103a4"), {{QStringLiteral("FileVersion"), "3.0"}}});
    // The optional tells a value that was not found from one that is found but empty.
    const std::optional<QString> result = QueryVersionValue(info, query);
    QCOMPARE(result.has_value(), found);
    if (found)
        QCOMPARE(*result, value);
}

void TestPreviewAbout::doubleClickOpensTheAddress() {
    // Declared outside the inner block, because the opener holds a reference to it until the
    // former opener is back.
    QList<QUrl> opened;
    const UrlOpener previous = SetUrlOpener([&](const QUrl& url) { opened.append(url); });
    {
        TAboutBox box;
        box.show();
        // Single clicks on the address and on the icon must do nothing; only the double click
        // further down opens the address.
        QTest::mouseClick(box.Comments, Qt::LeftButton);
        QTest::mouseClick(box.ProgramIcon, Qt::LeftButton);
        QVERIFY(opened.isEmpty());
        QVERIFY(box.isVisible());
        QTest::mouseDClick(box.Comments, Qt::LeftButton);
        QCOMPARE(opened, QList<QUrl>{QUrl(box.Comments->text())});
    }
    // Without this the global opener would go on pointing at a list that ends with this function.
    SetUrlOpener(previous);
    QCOMPARE(opened.first().scheme(), QStringLiteral("https"));
}

void TestPreviewAbout::aboutBoxShownModallyAndFreed() {
    QWidget owner;
    bool sawBox = false;
    // Queued before the box opens, because ShowAboutBox blocks; the call is delivered by the box's
    // own event loop.
    QTimer::singleShot(0, [&] {
        auto* box = dynamic_cast<TAboutBox*>(QApplication::activeModalWidget());
        // The global must already point to the box while it is shown, and its parent must be the
        // owner passed in.
        sawBox = box && box == AboutBox && box->parentWidget() == &owner;
        // Null when some other modal window came up. That one is closed instead, so the test fails
        // and doesn't hang.
        if (box)
            box->OKButton->click();
        else if (QWidget* modal = QApplication::activeModalWidget())
            modal->close();
    });
    ShowAboutBox(&owner);
    QVERIFY(sawBox);
    QVERIFY(AboutBox.isNull());
    // The box must be deleted, not just hidden, or each showing would leave one more child behind
    // in the owner.
    QVERIFY(owner.findChildren<TAboutBox*>().isEmpty());
}

QTEST_MAIN(TestPreviewAbout)
#include "tst_preview_about.moc"
