#include "app/Beep.h"
#include "app/Choosers.h"
#include "app/ImgDisp1.h"
#include "app/ImgSET1.h"
#include "app/RadioGroup.h"
#include "app/TrackBar.h"
#include "app/Vemra32Main.h"
#include "images/Imgcont1.h"
#include "platform/Application.h"
#include "settings/ListFile.h"
#include "settings/SettingsStore.h"
#include "slideshow/InfoText.h"

#include "support/Files.h"
#include "support/SmallFileSystems.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QMimeData>
#include <QScopeGuard>
#include <QScreen>
#include <QScrollBar>
#include <QStyleOptionSlider>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTimer>
#include <QtTest>

#include <cstdlib>
#include <memory>

namespace {

void selectOnly(QListWidget* list, int row) {
    list->clearSelection();
    list->setCurrentRow(row);
    list->item(row)->setSelected(true);
}

QStringList entries(const QListWidget* list) {
    QStringList out;
    for (int i = 0; i < list->count(); ++i)
        out << list->item(i)->text();
    return out;
}

// As a user double-clicks: QTest's double-click alone brings no press
// before it, and a list view takes a double-click only on the item pressed.
void doubleClick(QListWidget* list, int row) {
    const QPoint at = list->visualItemRect(list->item(row)).center();
    QTest::mousePress(list->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
}

// Waits until the preview's decodes have ended; false when they have not
// within a minute.
bool previewSettled(const TFrmImageDisp* preview) {
    QDeadlineTimer deadline(60000);
    while (preview->PreviewPending() && !deadline.hasExpired())
        QTest::qWait(5);
    return !preview->PreviewPending();
}

// The room the shown `preview` has for a picture: the screen's free area
// less the window's frame.
QSize roomOf(const QWidget* preview) {
    const QRect frame = preview->frameGeometry(), client = preview->geometry();
    const QMargins margins(client.left() - frame.left(), client.top() - frame.top(),
                           frame.right() - client.right(), frame.bottom() - client.bottom());
    return QGuiApplication::primaryScreen()->availableGeometry().size().shrunkBy(margins);
}

// Answers each message box as it appears, remembering how it looked.
class BoxAnswerer {
public:
    QString text;
    QString title;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    int count = 0;
    BoxAnswerer() {
        m_timer.setInterval(5);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                text = box->text();
                title = box->windowTitle();
                icon = box->icon();
                buttons = box->standardButtons();
                ++count;
                box->accept();
            }
        });
        m_timer.start();
    }

private:
    QTimer m_timer;
};

// A drag from a file manager that ends in a drop at `at` (window
// coordinates). Delivered as the window system delivers it: to the widget
// under the point or, when that one takes no drops, its nearest parent that
// does (Qt's rule for drops from other programs). Returns the action the
// dialog accepted; IgnoreAction when it refused.
Qt::DropAction drop(QWidget* window, const QStringList& paths, QPoint at,
                    Qt::DropActions offered = Qt::CopyAction) {
    QMimeData mime;
    QList<QUrl> urls;
    for (const QString& p : paths)
        urls << QUrl::fromLocalFile(p);
    mime.setUrls(urls);
    mime.setText(QUrl::toStringList(urls).join('\n')); // file managers offer plain text too
    QWidget* target = window->childAt(at);
    if (!target)
        target = window;
    while (!target->isWindow() && !target->acceptDrops())
        target = target->parentWidget();
    if (!target->acceptDrops())
        return Qt::IgnoreAction;
    const QPoint local = target->mapFrom(window, at);
    QDragEnterEvent enter(local, offered, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    if (!enter.isAccepted())
        return Qt::IgnoreAction;
    QDragMoveEvent move(local, offered, &mime, Qt::LeftButton, Qt::NoModifier);
    move.setDropAction(enter.dropAction());
    move.accept();
    QApplication::sendEvent(target, &move);
    if (!move.isAccepted())
        return Qt::IgnoreAction;
    QDropEvent event(QPointF(local), offered, &mime, Qt::LeftButton, Qt::NoModifier);
    event.setDropAction(move.dropAction());
    QApplication::sendEvent(target, &event);
    return event.isAccepted() ? event.dropAction() : Qt::IgnoreAction;
}

// Answers the choosers as a user would; remembers what it was asked.
class ScriptedChoosers : public Choosers {
public:
    QStringList files; // chosen files; empty means cancel
    QString folder;    // chosen folder; empty means cancel
    QFont font;
    QColor colour;
    TFileOpenDialog lastFileDialog;
    QString lastCaption, lastPreselected;
    bool RunFileOpen(TFileOpenDialog& dialog) override {
        lastFileDialog = dialog;
        dialog.Files = files;
        return !files.isEmpty();
    }
    bool BrowseForFolder(QWidget*, const QString& caption, const QString& preselected,
                         QString& chosen) override {
        lastCaption = caption;
        lastPreselected = preselected;
        chosen = folder;
        return !folder.isEmpty();
    }
    bool ChooseFont(QWidget*, TFontChoice& choice) override {
        choice.Font = font;
        choice.Color = colour;
        return true;
    }
};

} // namespace

class TestSettingsDialog : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void firstStart();
    void loadThenOk_data();
    void loadThenOk();
    void fontStyleShowsInSample_data();
    void fontStyleShowsInSample();
    void effectShareSliderMarksTheStoredShares_data();
    void effectShareSliderMarksTheStoredShares();
    void listButtons();
    void sortingAndModes();
    void sortedListOpensInTheListsOrder_data();
    void sortedListOpensInTheListsOrder();
    void previewDecodesWhileTheDialogAnswers();
    void latestPreviewWins_data();
    void latestPreviewWins();
    void okWritesAllLists();
    void invalidWorkFolderKeepsDialogOpen();
    void unreadListFileIsLeftAlone_data();
    void unreadListFileIsLeftAlone();
    void unreadSettingsFileIsLeftAlone();
    void okOnFullOrReadOnlyDisk_data();
    void okOnFullOrReadOnlyDisk();
    void failedOkPutsBackWhatItWrote();
    void okKeepsBytesOfUntouchedText();
    void hugeEntryIsShownShortAndKeptWhole();
    void listScrollsToItsLongestEntry_data();
    void listScrollsToItsLongestEntry();
    void drops();
    void dropsAreCopies_data();
    void dropsAreCopies();
    void dropsTellNamesApartByLetterCase_data();
    void dropsTellNamesApartByLetterCase();
    void musicDropsDependOnDevices();
    void choosers();
    void newWorkFolderIsKeptOnCancel();
    void everyWayOfSettingTheWorkFolder_data();
    void everyWayOfSettingTheWorkFolder();
    void userFilesBesideOursSurvive_data();
    void userFilesBesideOursSurvive();

private:
    std::unique_ptr<TImgParaSetDlg1> open();
    QString largePicture();
    QTemporaryDir m_dir;
    QString m_ini;
};

void TestSettingsDialog::initTestCase() {
    CreateImageLoader();
}

void TestSettingsDialog::init() {
    m_ini = BuildIniPath();
    const QString folder = QFileInfo(m_ini).absolutePath();
    for (const QString& name :
         {QFileInfo(m_ini).fileName(), kImageListFile, kFolderListFile, kMusicListFile}) {
        QFile::remove(QDir(folder).filePath(name));
        QDir(QDir(folder).filePath(name)).removeRecursively(); // a folder in a list file's place
    }
    static const SoundDeviceCounts both{1, 1};
    SetSoundDeviceCountsForTesting(&both);
}

std::unique_ptr<TImgParaSetDlg1> TestSettingsDialog::open() {
    auto dialog = std::make_unique<TImgParaSetDlg1>();
    dialog->show();
    return dialog;
}

// A PNG whose decode takes a second or more: long enough that a dialog
// decoding it on its own thread would miss many timer ticks.
QString TestSettingsDialog::largePicture() {
    const QString path = m_dir.filePath(QStringLiteral("large.png"));
    if (!QFile::exists(path)) {
        QImage image(10000, 10000, QImage::Format_RGB32);
        image.fill(qRgb(30, 90, 150));
        if (!image.save(path))
            return {};
    }
    return path;
}

void TestSettingsDialog::firstStart() {
    auto d = open();
    QCOMPARE(d->EdFolder->text(), QFileInfo(m_ini).absolutePath());
    QCOMPARE(d->LBImageList->count() + d->LBFolderList->count() + d->LBBGM->count(), 0);
    QCOMPARE(d->RGhHowtosel->itemIndex(), 0);
    QVERIFY(d->LBImageList->isVisible());
    QVERIFY(!d->LBFolderList->isVisible());
    QCOMPARE(d->PageControl1->currentWidget(), d->TabSheet_SelImg);
    QCOMPARE(d->PageControl2->currentWidget(), d->TabSheet5);
    QCOMPARE(d->size(), QSize(414, 302));
    // Enter is OK: a new file and three empty lists.
    QTest::keyClick(d.get(), Qt::Key_Return);
    QCOMPARE(d->result(), int(QDialog::Accepted));
    const IniFile ini = IniFile::load(m_ini);
    QCOMPARE(ini.readString("ImgSaver", "WorkFolder", {}), QFileInfo(m_ini).absolutePath());
    for (const QString& name : {kImageListFile, kFolderListFile, kMusicListFile}) {
        QFile list(listFilePath(QFileInfo(m_ini).absolutePath(), name));
        QVERIFY(list.exists());
        QCOMPARE(list.size(), 0);
    }
}

// A stored value, the state the control shows, and the value OK writes.
void TestSettingsDialog::loadThenOk_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("written");
    QTest::newRow("share 5") << "KoukaRitu"
                             << "5"
                             << "10%"
                             << "10";
    QTest::newRow("share 95") << "KoukaRitu"
                              << "95"
                              << "90%"
                              << "90";
    QTest::newRow("start image 9 selects the last") << "StartImage"
                                                    << "9"
                                                    << "5"
                                                    << "5";
    QTest::newRow("start image -5 selects none") << "StartImage"
                                                 << "-5"
                                                 << "-1"
                                                 << "-1";
    QTest::newRow("placement") << "postion"
                               << "3"
                               << "3"
                               << "3";
    QTest::newRow("interval") << "jikan"
                              << "12"
                              << "12"
                              << "12";
    QTest::newRow("flag 7 ticks") << "fMouseCheck"
                                  << "7"
                                  << "true"
                                  << "1";
    QTest::newRow("no effect") << "effect5"
                               << "0"
                               << "false"
                               << "0";
    QTest::newRow("photos as stored") << "fAutoRotate"
                                      << "0"
                                      << "false"
                                      << "0";
    QTest::newRow("photos upright") << "fAutoRotate"
                                    << "1"
                                    << "true"
                                    << "1";
    QTest::newRow("held speed") << "speed"
                                << "60"
                                << "-"
                                << "60";
}

void TestSettingsDialog::loadThenOk() {
    QFETCH(QString, key);
    QFETCH(QString, stored);
    QFETCH(QString, shown);
    QFETCH(QString, written);
    writeFile(m_ini, QStringLiteral("[ImgSaver]\r\n%1=%2\r\n").arg(key, stored).toUtf8());
    auto d = open();
    QString state = "-";
    if (key == "KoukaRitu")
        state = d->LbKouka1->text();
    else if (key == "StartImage")
        state = QString::number(d->RGStartImage->itemIndex());
    else if (key == "postion")
        state = QString::number(d->RGPostion->itemIndex());
    else if (key == "jikan")
        state = QString::number(d->EdTime1->value());
    else if (key == "fMouseCheck")
        state = d->CBMouseCheck->isChecked() ? "true" : "false";
    else if (key == "effect5")
        state = d->EffectBoxes[4]->isChecked() ? "true" : "false";
    else if (key == "fAutoRotate")
        state = d->CBAutoRotate->isChecked() ? "true" : "false";
    QCOMPARE(state, shown);
    d->OKBtn->click();
    QCOMPARE(IniFile::load(m_ini).readString("ImgSaver", key, "<missing>"), written);
}

// A stored style, the sample's look, and what OK writes back: the sample
// and the show's caption read a style the same way, and OK writes what the
// sample shows.
void TestSettingsDialog::fontStyleShowsInSample_data() {
    QTest::addColumn<int>("stored");
    QTest::addColumn<bool>("italic");
    QTest::addColumn<bool>("bold");
    QTest::addColumn<int>("written");
    QTest::newRow("0 regular") << 0 << false << false << 0;
    QTest::newRow("1 italic") << 1 << true << false << 1;
    QTest::newRow("2 bold") << 2 << false << true << 2;
    QTest::newRow("3 bold italic") << 3 << true << true << 3;
    QTest::newRow("5 regular") << 5 << false << false << 0;
    QTest::newRow("7 regular") << 7 << false << false << 0;
    QTest::newRow("-1 regular") << -1 << false << false << 0;
}

void TestSettingsDialog::fontStyleShowsInSample() {
    QFETCH(int, stored);
    QFETCH(bool, italic);
    QFETCH(bool, bold);
    QFETCH(int, written);
    writeFile(m_ini,
              QStringLiteral("[ImgSaver]\r\nFontStyle=%1\r\nFontName=DejaVu Sans\r\nFontSize=11\r\n"
                             "FontColor=$0000FF\r\n")
                  .arg(stored)
                  .toUtf8());
    auto d = open();
    QCOMPARE(d->ST_Font->font().italic(), italic);
    QCOMPARE(d->ST_Font->font().bold(), bold);
    ScreenSaverSettings show;
    show.FontStyle = stored;
    QCOMPARE(InfoFont(show).italic(), italic);
    QCOMPARE(InfoFont(show).bold(), bold);
    QCOMPARE(d->ST_Font->text(), QStringLiteral("DejaVu Sans, 11"));
    QCOMPARE(d->ST_Font->palette().color(QPalette::WindowText), QColor(255, 0, 0));
    d->OKBtn->click();
    const IniFile ini = IniFile::load(m_ini);
    QCOMPARE(ini.readInteger("ImgSaver", "FontStyle", -99), written);
    QCOMPARE(ini.readInteger("ImgSaver", "FontColor", -1), 255);
}

// The effect-share slider marks the shares OK stores, 10 to 90, as a band
// along its groove from where its handle stands at 10 to where it stands at
// 90, wherever the handle is; nothing else in the groove looks like it.
void TestSettingsDialog::effectShareSliderMarksTheStoredShares_data() {
    QTest::addColumn<QList<int>>("keys"); // pressed on the slider
    QTest::addColumn<int>("value");
    QTest::newRow("handle at the default share") << QList<int>{} << 66;
    QTest::newRow("handle at the start") << QList<int>{Qt::Key_Home} << 0;
    QTest::newRow("handle inside the band")
        << QList<int>{Qt::Key_Home, Qt::Key_Right, Qt::Key_Right, Qt::Key_Right} << 30;
    QTest::newRow("handle at the end") << QList<int>{Qt::Key_End} << 100;
}

void TestSettingsDialog::effectShareSliderMarksTheStoredShares() {
    QFETCH(QList<int>, keys);
    QFETCH(int, value);
    auto d = open();
    d->PageControl1->setCurrentWidget(d->TabSheet_ImgSet);
    d->PageControl2->setCurrentWidget(d->TabSheet5);
    QSlider* slider = d->TBKoukaRitu;
    QVERIFY(slider->isVisible());
    for (int key : keys)
        QTest::keyClick(slider, Qt::Key(key));
    QCOMPARE(d->LbKouka1->text(), QStringLiteral("%1%").arg(value));

    // Where the style puts the groove and the handle, as it draws them.
    const auto option = [slider](int at) {
        QStyleOptionSlider o;
        o.initFrom(slider);
        o.orientation = slider->orientation();
        o.minimum = slider->minimum();
        o.maximum = slider->maximum();
        o.sliderPosition = at;
        o.sliderValue = at;
        o.tickPosition = slider->tickPosition();
        o.tickInterval = slider->tickInterval();
        o.singleStep = slider->singleStep();
        o.pageStep = slider->pageStep();
        o.subControls = QStyle::SC_All;
        return o;
    };
    const auto rectOf = [&](int at, QStyle::SubControl part) {
        const QStyleOptionSlider o = option(at);
        return slider->style()->subControlRect(QStyle::CC_Slider, &o, part, slider);
    };
    const QRect groove = rectOf(value, QStyle::SC_SliderGroove);
    const QRect handle = rectOf(value, QStyle::SC_SliderHandle).adjusted(-1, 0, 1, 0);
    const int from = rectOf(10, QStyle::SC_SliderHandle).center().x();
    const int to = rectOf(90, QStyle::SC_SliderHandle).center().x();
    QVERIFY(groove.left() < from && from < to && to < groove.right());

    const QImage drawn = slider->grab().toImage();
    const QRgb band = slider->palette().color(QPalette::Highlight).rgb();
    // Out of the band nothing may come near its colour, such as a fill up
    // to the handle in a shade of it.
    const auto nearBand = [band](QRgb c) {
        return std::abs(qRed(c) - qRed(band)) + std::abs(qGreen(c) - qGreen(band)) +
                   std::abs(qBlue(c) - qBlue(band)) <
               96;
    };
    const int y = groove.center().y();
    QString wrong;
    for (int x = groove.left() + 2; x <= groove.right() - 2; ++x) {
        if (handle.contains(x, handle.center().y()))
            continue;
        const QRgb c = drawn.pixel(x, y);
        if (x >= from && x <= to ? c != band : nearBand(c))
            wrong += QStringLiteral(" %1").arg(x);
    }
    QVERIFY2(wrong.isEmpty(),
             qPrintable(QStringLiteral("the band should run from %1 to %2; wrong at%3")
                            .arg(from)
                            .arg(to)
                            .arg(wrong)));
}

void TestSettingsDialog::listButtons() {
    auto d = open();
    d->LBImageList->addItems({"/a.jpg", "/b.jpg", "/c.jpg"});
    QListWidget* list = d->LBImageList;
    const int beeps = platform::beepCount();
    // Nothing selected: a beep.
    d->BtUp->click();
    QCOMPARE(platform::beepCount(), beeps + 1);
    selectOnly(list, 0);
    d->BtUp->click(); // the first cannot go up
    QCOMPARE(platform::beepCount(), beeps + 2);
    d->BtDoun->click();
    QCOMPARE(entries(list), (QStringList{"/b.jpg", "/a.jpg", "/c.jpg"}));
    QCOMPARE(list->currentRow(), 1);
    selectOnly(list, 2);
    d->BtDoun->click(); // the last cannot go down
    QCOMPARE(platform::beepCount(), beeps + 3);
    list->item(0)->setSelected(true);
    d->BtUp->click(); // two selected
    QCOMPARE(platform::beepCount(), beeps + 4);
    d->BTDelete->click();
    QCOMPARE(entries(list), QStringList{"/a.jpg"});
    // On the music page the same buttons act on the music list only.
    d->LBBGM->addItems({"/m1.mp3", "/m2.mp3"});
    d->PageControl1->setCurrentWidget(d->TabSheet_SelBGM);
    d->BtBGMAllDel->click();
    QCOMPARE(d->LBBGM->count(), 0);
    QCOMPARE(list->count(), 1);
    // On the display page they do nothing.
    d->PageControl1->setCurrentWidget(d->TabSheet_ImgSet);
    d->BtAllDelClick();
    QCOMPARE(list->count(), 1);
}

void TestSettingsDialog::sortingAndModes() {
    auto d = open();
    d->LBImageList->addItems({"/c.jpg", "/a.jpg", "/b.jpg"});
    d->LBFolderList->addItems({"/pics"});
    d->CBImgSort->click();
    QCOMPARE(entries(d->LBImageList), (QStringList{"/a.jpg", "/b.jpg", "/c.jpg"}));
    QVERIFY(!d->BtUp->isEnabled() && !d->BtDoun->isEnabled());
    d->LBImageList->addItem("/0.jpg");
    QCOMPARE(entries(d->LBImageList).first(), QStringLiteral("/0.jpg"));
    d->CBImgSort->click();
    d->LBImageList->addItem("/z0.jpg");
    d->LBImageList->addItem("/a0.jpg");
    QCOMPARE(entries(d->LBImageList).last(), QStringLiteral("/a0.jpg")); // appended again
    QVERIFY(d->BtUp->isEnabled());
    d->RGhHowtosel->button(1)->click();
    QVERIFY(d->LBFolderList->isVisible() && !d->LBImageList->isVisible());
    d->RGhHowtosel->button(0)->click();
    QCOMPARE(d->LBFolderList->count(), 1);
    QCOMPARE(d->LBImageList->count(), 6);
    // Random order greys the sort choices.
    d->RGOrder->button(1)->click();
    QVERIFY(!d->RBSort->isEnabled() && !d->CBKoujyun->isEnabled());
    d->RGOrder->button(0)->click();
    QVERIFY(d->RBSort->isEnabled());
    // Music off greys its list and buttons, but not "全削除".
    d->CBUseBGM->setChecked(true);
    d->CBUseBGM->click();
    QVERIFY(!d->LBBGM->isEnabled() && !d->BtBGMRef->isEnabled() && d->BtBGMAllDel->isEnabled());
}

// A list file opened with sorting on comes in the order a sorted list keeps
// (sortItems), though the dialog sorts it itself.
void TestSettingsDialog::sortedListOpensInTheListsOrder_data() {
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<bool>("viaFile"); // else the sort alone: a list file holds no NUL
    QTest::newRow("mixed case") << QStringList{"/b.jpg",  "/B.jpg", "/a.jpg", "/A.jpg",
                                               "/_x.jpg", "/Z.jpg", "/ä.jpg", "/Ä.jpg"}
                                << true;
    QTest::newRow("Japanese") << QStringList{"/写真/b.jpg", "/しゃしん/a.jpg", "/シャシン/a.jpg",
                                             "/写真/a.jpg", "/ａ.jpg",         "/a.jpg",
                                             "/ｱ.jpg"}
                              << true;
    QTest::newRow("digits") << QStringList{"/10.jpg", "/9.jpg",  "/1.jpg", "/100.jpg",
                                           "/01.jpg", "/1a.jpg", "/1 .jpg"}
                            << true;
    QTest::newRow("equal entries and prefixes")
        << QStringList{"/a",       "/a",        "/ab",       "/a/b", "/a",
                       "/abcd",    "/abcde",    "/abcd/e",   "/abc", "/abcdefgh",
                       "/abcdefg", "/abcdefgh", "/abcdefghi"}
        << true;
    QTest::newRow("beyond the first plane")
        << QStringList{"/😀.jpg",  "/～.jpg", QStringView(u"/\uE000.jpg").toString(),
                       "/𠀋.jpg", "/a.jpg",  "/\U0010FFFF.jpg"}
        << true;
    QStringList shared;
    for (int i = 0; i < 300; ++i)
        shared << QStringLiteral("/home/user/Pictures/Holiday 2019/Day %1/IMG_%2.JPG")
                      .arg((i * 7) % 13)
                      .arg((i * 7919) % 1000, (i % 3) + 1, 10, QLatin1Char('0'));
    QTest::newRow("long shared prefixes") << shared << true;
    const auto units = [](QStringView text) { return text.toString(); };
    QTest::newRow("NUL units") << QStringList{units({u"/a\0b", 4}),
                                              units({u"/a", 2}),
                                              units({u"/a\0", 3}),
                                              units({u"/a\0\0\0\0\0", 7}),
                                              units({u"/a\0\0\0\0", 6}),
                                              units({u"/a\0\0\0\0", 6})}
                               << false;
}

void TestSettingsDialog::sortedListOpensInTheListsOrder() {
    QFETCH(QStringList, lines);
    QFETCH(bool, viaFile);
    QListWidget reference;
    reference.addItems(lines);
    reference.sortItems();
    const QStringList sorted = entries(&reference);

    QStringList direct = lines;
    sortEntries(direct);
    QCOMPARE(direct, sorted);
    if (!viaFile)
        return;
    writeFile(m_ini, "[ImgSaver]\r\nsorted=1\r\n");
    const QString folder = QFileInfo(m_ini).absolutePath();
    QVERIFY(saveListFile(listFilePath(folder, kImageListFile), {lines, TextEncoding::Utf8Bom, {}}));
    QVERIFY(
        saveListFile(listFilePath(folder, kFolderListFile), {lines, TextEncoding::Utf8Bom, {}}));
    auto d = open();
    QVERIFY(d->CBImgSort->isChecked());
    QCOMPARE(entries(d->LBImageList), sorted);
    QCOMPARE(entries(d->LBFolderList), sorted);
    // Still a sorted list: a new entry goes to its place.
    d->LBImageList->addItem("/");
    QCOMPARE(d->LBImageList->item(0)->text(), QStringLiteral("/"));
}

// The preview decodes beside the dialog: timers keep firing while a large
// picture decodes, and the dialog can go while a decode runs.
void TestSettingsDialog::previewDecodesWhileTheDialogAnswers() {
    const QString large = largePicture();
    QVERIFY(!large.isEmpty());
    auto d = open();
    d->LBImageList->addItems({large});
    int ticks = 0;
    QTimer timer;
    timer.setInterval(10);
    connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start();

    doubleClick(d->LBImageList, 0);
    QVERIFY(d->Preview->PreviewPending());
    QVERIFY(!d->Preview->isVisible());
    QVERIFY(previewSettled(d->Preview));
    QVERIFY2(ticks >= 3, qPrintable(QStringLiteral("%1 ticks while decoding").arg(ticks)));
    QVERIFY(d->Preview->isVisible());
    const QSize window = PreviewPictureSize(QSize(10000, 10000), 0, roomOf(d->Preview));
    QCOMPARE(d->Preview->size(), window);
    QCOMPARE(d->Preview->Image1->picture().size(), window);

    // The dialog goes while the next decode runs; the decode ends into nothing.
    d->Preview->close();
    doubleClick(d->LBImageList, 0);
    QVERIFY(d->Preview->PreviewPending());
    d.reset();
    QVERIFY(QThreadPool::globalInstance()->waitForDone(60000));
    QCoreApplication::processEvents();
}

// Of two previews asked for in quick succession the later shows, whichever
// decodes first; the earlier never replaces it.
void TestSettingsDialog::latestPreviewWins_data() {
    QTest::addColumn<bool>("largeFirst");
    QTest::newRow("large, then small") << true;
    QTest::newRow("small, then large") << false;
}

void TestSettingsDialog::latestPreviewWins() {
    QFETCH(bool, largeFirst);
    const QString small = m_dir.filePath(QStringLiteral("small.png"));
    QVERIFY(QImage(256, 128, QImage::Format_RGB32).save(small));
    const QString large = largePicture();
    QVERIFY(!large.isEmpty());
    auto d = open();
    d->LBImageList->addItems(largeFirst ? QStringList{large, small} : QStringList{small, large});
    doubleClick(d->LBImageList, 0);
    doubleClick(d->LBImageList, 1);
    QVERIFY(previewSettled(d->Preview));
    const QSize last = largeFirst ? QSize(256, 128)
                                  : PreviewPictureSize(QSize(10000, 10000), 0, roomOf(d->Preview));
    QCOMPARE(d->Preview->size(), last);
    QCOMPARE(d->Preview->Image1->picture().size(), last);
    // Nothing still on its way replaces it later.
    QVERIFY(QThreadPool::globalInstance()->waitForDone(60000));
    QTest::qWait(50);
    QCOMPARE(d->Preview->Image1->picture().size(), last);
}

void TestSettingsDialog::okWritesAllLists() {
    auto d = open();
    d->LBImageList->addItems({"/p/写真.jpg", "/p/b.png"});
    d->LBFolderList->addItems({"/folder"});
    d->LBBGM->addItems({"/m/song.mp3"});
    d->RGhHowtosel->button(1)->click();
    d->OKBtn->click();
    const QString folder = QFileInfo(m_ini).absolutePath();
    QCOMPARE(loadListFile(listFilePath(folder, kImageListFile)).entries,
             (QStringList{"/p/写真.jpg", "/p/b.png"}));
    QCOMPARE(loadListFile(listFilePath(folder, kFolderListFile)).entries, QStringList{"/folder"});
    QCOMPARE(loadListFile(listFilePath(folder, kMusicListFile)).entries,
             QStringList{"/m/song.mp3"});
    QCOMPARE(IniFile::load(m_ini).readInteger("ImgSaver", "howtosel", -1), 1);
}

// OK with a working folder that does not exist: a plain box says so, nothing
// is written, and the dialog stays open with the lists the user built.
void TestSettingsDialog::invalidWorkFolderKeepsDialogOpen() {
    auto d = open();
    const QString settingsFolder = QFileInfo(m_ini).absolutePath();
    d->EdFolder->setText(m_dir.filePath("does/not/exist"));
    d->LBImageList->addItems({"/a.jpg"});
    d->EdTime1->setValue(42);
    {
        BoxAnswerer answer;
        d->OKBtn->click();
        QCOMPARE(answer.count, 1);
        QCOMPARE(answer.text, QStringLiteral("フォルダ名が不正です！！"));
        QCOMPARE(answer.icon, QMessageBox::NoIcon);
        QCOMPARE(answer.title, platform::applicationTitle());
        QCOMPARE(answer.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    }
    QVERIFY(d->isVisible());
    QCOMPARE(d->result(), int(QDialog::Rejected)); // not closed: no result yet
    QVERIFY(!QFile::exists(m_ini));
    for (const QString& name : {kImageListFile, kFolderListFile, kMusicListFile})
        QVERIFY(!QFile::exists(listFilePath(settingsFolder, name)));
    QVERIFY(!QDir(m_dir.filePath("does")).exists());
    // The user corrects the folder and confirms again: everything is saved.
    d->EdFolder->setText(settingsFolder);
    d->OKBtn->click();
    QCOMPARE(d->result(), int(QDialog::Accepted));
    QCOMPARE(loadListFile(listFilePath(settingsFolder, kImageListFile)).entries,
             QStringList{"/a.jpg"});
    QCOMPARE(IniFile::load(m_ini).readInteger("ImgSaver", "jikan", -1), 42);
}

// A list file that exists but could not be read shows an empty list; OK
// leaves that file as it is, says so naming it, and saves everything else.
void TestSettingsDialog::unreadListFileIsLeftAlone_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("kind");
    QTest::newRow("a picture list larger than any list") << kImageListFile << "large";
    QTest::newRow("a folder where the folder list should be") << kFolderListFile << "folder";
    QTest::newRow("a music list cut in half a UTF-16 character") << kMusicListFile << "odd";
    QTest::newRow("too large at opening, small again at OK") << kImageListFile << "shrinks";
}

void TestSettingsDialog::unreadListFileIsLeftAlone() {
    QFETCH(QString, name);
    QFETCH(QString, kind);
    const QString folder = QFileInfo(m_ini).absolutePath();
    const QString path = listFilePath(folder, name);
    QByteArray start =
        kind == "odd" ? QByteArray("\xFF\xFE/\0m\0\r\0\n\0/", 11) : QByteArray("/kept.jpg\r\n");
    qint64 size = start.size();
    if (kind == "folder") {
        QVERIFY(QDir().mkpath(path + "/inside"));
    } else {
        writeFile(path, start);
        if (kind == "large" || kind == "shrinks") {
            size = 300 * 1024 * 1024;
            QFile f(path);
            QVERIFY(f.resize(size)); // sparse: nothing is stored
        }
    }
    BoxAnswerer answer;
    auto d = open();
    // Said as the dialog opens, not only when OK finds it.
    QTRY_COMPARE(answer.count, 1);
    QVERIFY2(answer.text.contains(path) && answer.text.contains(QStringLiteral("空で表示")),
             qPrintable(answer.text));
    QCOMPARE(d->LBImageList->count() + d->LBFolderList->count() + d->LBBGM->count(), 0);
    d->LBImageList->addItems({"/p/new.jpg"});
    d->LBFolderList->addItems({"/p"});
    d->LBBGM->addItems({"/m/new.mp3"});
    d->EdTime1->setValue(33);
    if (kind == "shrinks") {
        // Readable now, but the dialog never showed what it held.
        QFile f(path);
        QVERIFY(f.resize(start.size()));
        size = start.size();
    }
    d->OKBtn->click();
    QCOMPARE(answer.count, 2);
    QVERIFY2(answer.text.contains(path) &&
                 answer.text.contains(QStringLiteral("書き換えていません")),
             qPrintable(answer.text));
    QCOMPARE(d->result(), int(QDialog::Accepted));
    if (kind == "folder") {
        QVERIFY(QFileInfo(path + "/inside").isDir());
    } else {
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.size(), size);
        QCOMPARE(f.read(start.size()), start);
    }
    // The other lists and the settings are saved as usual.
    const QList<std::pair<QString, QStringList>> lists{{kImageListFile, {"/p/new.jpg"}},
                                                       {kFolderListFile, {"/p"}},
                                                       {kMusicListFile, {"/m/new.mp3"}}};
    for (const auto& [other, entries] : lists)
        if (other != name)
            QCOMPARE(loadListFile(listFilePath(folder, other)).entries, entries);
    QCOMPARE(IniFile::load(m_ini).readInteger("ImgSaver", "jikan", -1), 33);
    QCOMPARE(ReadWorkFolder(m_ini), folder);
}

// A settings file too large to be one: the dialog opens with the defaults,
// and OK leaves the file as it is and says so, naming it; the dialog stays
// open, as after any write that did not happen.
void TestSettingsDialog::unreadSettingsFileIsLeftAlone() {
    writeFile(m_ini, "[ImgSaver]\r\njikan=17\r\n");
    {
        QFile f(m_ini);
        QVERIFY(f.resize(65 * 1024 * 1024)); // sparse: nothing is stored
    }
    auto d = open();
    QCOMPARE(d->EdTime1->value(), 5);
    BoxAnswerer answer;
    d->OKBtn->click();
    QCOMPARE(answer.count, 1);
    QVERIFY2(answer.text.contains(m_ini) &&
                 answer.text.contains(QStringLiteral("書き換えていません")),
             qPrintable(answer.text));
    QVERIFY(d->isVisible());
    QCOMPARE(d->result(), int(QDialog::Rejected));
    QFile f(m_ini);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.size(), 65 * 1024 * 1024);
    QCOMPARE(f.read(22), QByteArray("[ImgSaver]\r\njikan=17\r\n"));
}

// The settings folder on a file system with no byte left, or mounted
// read-only: OK says which file it could not write, every file the user
// had is still whole, with no temporary file left beside it, and the dialog
// stays open with the user's changes. Once there is room, OK saves them.
void TestSettingsDialog::okOnFullOrReadOnlyDisk_data() {
    QTest::addColumn<bool>("readOnly");
    QTest::newRow("full") << false;
    QTest::newRow("read-only") << true;
}

void TestSettingsDialog::okOnFullOrReadOnlyDisk() {
    QFETCH(bool, readOnly);
    static QString noNamespace;
    static const bool own = smallfs::enterOwnMountNamespace(&noNamespace);
    if (!own)
        QSKIP(qPrintable(noNamespace));
    const QString folder = QFileInfo(m_ini).absolutePath();
    QString error;
    QVERIFY2(smallfs::mountTmpfs(folder, 256 * 1024, &error), qPrintable(error));
    const auto unmount = qScopeGuard([&] { smallfs::unmount(folder); });
    const QMap<QString, QByteArray> before{
        {m_ini, "[ImgSaver]\r\njikan=17\r\nWorkFolder=" + QFile::encodeName(folder) + "\r\n"},
        {listFilePath(folder, kImageListFile), "/old/a.jpg\n"},
        {listFilePath(folder, kFolderListFile), "/old/pictures\n"},
        {listFilePath(folder, kMusicListFile), "/old/tune.wav\n"}};
    for (auto it = before.begin(); it != before.end(); ++it)
        writeFile(it.key(), it.value());
    if (readOnly)
        QVERIFY2(smallfs::remountReadOnly(folder, &error), qPrintable(error));
    else
        QVERIFY(smallfs::fillUp(folder));
    const QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden);

    auto d = open();
    QCOMPARE(d->EdTime1->value(), 17);
    d->EdTime1->setValue(9);
    d->LBImageList->addItem("/new/b.jpg");
    BoxAnswerer answer;
    QTest::keyClick(d.get(), Qt::Key_Return);
    QCOMPARE(answer.count, 1);
    QCOMPARE(answer.icon, QMessageBox::Critical);
    QVERIFY2(answer.text.startsWith(m_ini + ": "), qPrintable(answer.text));
    for (auto it = before.begin(); it != before.end(); ++it)
        QCOMPARE(readFile(it.key()), it.value());
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), names);
    QVERIFY(d->isVisible());
    QCOMPARE(d->result(), int(QDialog::Rejected));
    QCOMPARE(d->EdTime1->value(), 9);
    QCOMPARE(entries(d->LBImageList), (QStringList{"/old/a.jpg", "/new/b.jpg"}));

    if (readOnly)
        QVERIFY(::mount(nullptr, QFile::encodeName(folder).constData(), nullptr, MS_REMOUNT,
                        nullptr) == 0);
    else
        QVERIFY(QFile::remove(QDir(folder).filePath("filler")));
    QTest::keyClick(d.get(), Qt::Key_Return);
    QCOMPARE(answer.count, 1);
    QCOMPARE(d->result(), int(QDialog::Accepted));
    QCOMPARE(IniFile::load(m_ini).readInteger("ImgSaver", "jikan", -1), 9);
    QCOMPARE(loadListFile(listFilePath(folder, kImageListFile)).entries,
             (QStringList{"/old/a.jpg", "/new/b.jpg"}));
}

// OK writes the settings file, then the lists one by one; when the second
// list cannot be written (a link into a read-only file system), the settings
// file and the first list get back what they held, the dialog stays open,
// and 取消 then leaves every file as it was before OK.
void TestSettingsDialog::failedOkPutsBackWhatItWrote() {
    static QString noNamespace;
    static const bool own = smallfs::enterOwnMountNamespace(&noNamespace);
    if (!own)
        QSKIP(qPrintable(noNamespace));
    QTemporaryDir work, readOnly;
    QString error;
    QVERIFY2(smallfs::mountTmpfs(readOnly.path(), 64 * 1024, &error), qPrintable(error));
    const auto unmount = qScopeGuard([&] { smallfs::unmount(readOnly.path()); });
    writeFile(readOnly.filePath("folders.lst"), "/old/pictures\r\n");
    QVERIFY2(smallfs::remountReadOnly(readOnly.path(), &error), qPrintable(error));
    QVERIFY(
        QFile::link(readOnly.filePath("folders.lst"), listFilePath(work.path(), kFolderListFile)));
    const QByteArray ini =
        "[ImgSaver]\r\njikan=17\r\nWorkFolder=" + QFile::encodeName(work.path()) + "\r\n\r\n";
    writeFile(m_ini, ini);
    const QByteArray pictures = "/old/a.jpg\r\n";
    writeFile(listFilePath(work.path(), kImageListFile), pictures);

    BoxAnswerer answer;
    auto d = open();
    QCOMPARE(d->EdFolder->text(), work.path());
    d->EdTime1->setValue(9);
    d->LBImageList->addItem("/new/b.jpg");
    d->LBFolderList->addItem("/new/pictures");
    d->OKBtn->click();
    QCOMPARE(answer.count, 1);
    QCOMPARE(answer.icon, QMessageBox::Critical);
    QVERIFY2(answer.text.contains(readOnly.filePath("folders.lst")), qPrintable(answer.text));
    QVERIFY(d->isVisible());
    QCOMPARE(readFile(m_ini), ini);
    QCOMPARE(readFile(listFilePath(work.path(), kImageListFile)), pictures);
    QVERIFY(!QFile::exists(listFilePath(work.path(), kMusicListFile)));
    d->CancelBtn->click();
    QCOMPARE(d->result(), int(QDialog::Rejected));
    QCOMPARE(readFile(m_ini), ini);
}

// A settings file with a byte-order mark and bytes that are not UTF-8, a
// working folder whose name ends in an ideographic space, and a list file of
// the same kind: after OK every line the user did not change has its bytes.
void TestSettingsDialog::okKeepsBytesOfUntouchedText() {
    QTemporaryDir root;
    const QString folder = root.filePath("写真　");
    QVERIFY(QDir().mkpath(folder));
    const QByteArray mine = "Mine=\x83\x65\xFF\xC3(\r\n";
    writeFile(m_ini, "\xEF\xBB\xBF[ImgSaver]\r\njikan=7\r\n" + mine + "WorkFolder=" +
                         folder.toUtf8() + "\r\n\r\n[Other]\r\nkeep=\xF0\x9F\x98\r\n\r\n");
    const QByteArray list = "\xEF\xBB\xBF/old/\x8e\xca\x90\x5e.jpg\r\n/old/b.jpg\r\n";
    writeFile(listFilePath(folder, kImageListFile), list);
    auto d = open();
    QCOMPARE(d->EdFolder->text(), folder);
    QCOMPARE(d->LBImageList->count(), 2);
    QCOMPARE(d->EdTime1->value(), 7);
    d->LBImageList->addItem("/新/c.jpg");
    d->EdTime1->setValue(9);
    d->OKBtn->click();
    QCOMPARE(d->result(), int(QDialog::Accepted));
    const QByteArray after = readFile(m_ini);
    QVERIFY(after.startsWith("\xEF\xBB\xBF[ImgSaver]\r\njikan=9\r\n" + mine));
    QVERIFY(after.contains("\r\nWorkFolder=" + folder.toUtf8() + "\r\n"));
    QVERIFY(after.contains("[Other]\r\nkeep=\xF0\x9F\x98\r\n"));
    QCOMPARE(readFile(listFilePath(folder, kImageListFile)), list + QByteArray("/新/c.jpg\r\n"));
}

// A list line of 200,000 characters (a damaged or hostile list): the list
// measures and draws a shortened form, not the whole line (shaped whole, a
// line of megabytes froze the dialog for a minute), and OK writes the line
// back whole.
void TestSettingsDialog::hugeEntryIsShownShortAndKeptWhole() {
    const QString folder = QFileInfo(m_ini).absolutePath();
    const QByteArray huge = "/p/" + QByteArray(200000, 'x') + ".jpg";
    const QByteArray file = huge + "\r\n/p/short.jpg\r\n";
    writeFile(listFilePath(folder, kImageListFile), file);
    auto d = open();
    QCOMPARE(d->LBImageList->count(), 2);
    QCOMPARE(d->LBImageList->item(0)->text().size(), huge.size());
    const int wide = d->LBImageList->sizeHintForColumn(0);
    QVERIFY2(wide > 0 && wide < 20000, qPrintable(QString::number(wide)));
    QVERIFY(!d->LBImageList->grab().isNull());
    d->LBImageList->addItem("/p/new.jpg");
    d->OKBtn->click();
    QCOMPARE(d->result(), int(QDialog::Accepted));
    QCOMPARE(readFile(listFilePath(folder, kImageListFile)), file + "/p/new.jpg\r\n");
}

// Rows share one size, measured from the widest entry: the list scrolls as
// far as its longest line wherever that line is and however it came.
void TestSettingsDialog::listScrollsToItsLongestEntry_data() {
    QTest::addColumn<int>("at");
    QTest::addColumn<bool>("addedLater");
    QTest::newRow("first in the file") << 0 << false;
    QTest::newRow("last in the file") << 199 << false;
    QTest::newRow("added in the dialog") << 200 << true;
}

void TestSettingsDialog::listScrollsToItsLongestEntry() {
    QFETCH(int, at);
    QFETCH(bool, addedLater);
    const QString folder = QFileInfo(m_ini).absolutePath();
    const QString longest = "/p/" + QString(300, QLatin1Char('w')) + ".jpg";
    QByteArray file;
    for (int i = 0; i < 200; ++i)
        file += (i == at ? longest.toUtf8() : QByteArray("/p/") + QByteArray::number(i) + ".jpg") +
                "\r\n";
    writeFile(listFilePath(folder, kImageListFile), file);
    auto d = open();
    d->show();
    if (addedLater)
        d->LBImageList->addItem(longest);
    QCoreApplication::processEvents();
    QListWidget* list = d->LBImageList;
    const int needed = list->fontMetrics().horizontalAdvance(longest);
    QVERIFY2(list->horizontalScrollBar()->maximum() + list->viewport()->width() >= needed,
             qPrintable(QStringLiteral("scrolls to %1 of %2")
                            .arg(list->horizontalScrollBar()->maximum() + list->viewport()->width())
                            .arg(needed)));
}

void TestSettingsDialog::drops() {
    QTemporaryDir dir;
    const QString photo = dir.filePath("Photo.jpg");
    writeFile(photo, "x");
    writeFile(dir.filePath("notes.txt"), "x");
    QVERIFY(QDir().mkpath(dir.filePath("album")));
    auto d = open();
    const QPoint onList = d->LBImageList->mapTo(d.get(), QPoint(20, 20));
    QCOMPARE(drop(d.get(), {photo, dir.filePath("notes.txt"), dir.filePath("album")}, onList),
             Qt::CopyAction);
    QCOMPARE(entries(d->LBImageList), QStringList{photo});
    drop(d.get(), {dir.filePath("PHOTO.JPG").replace("PHOTO.JPG", "Photo.jpg")}, onList);
    QCOMPARE(d->LBImageList->count(), 1); // already listed
    // Onto the working-folder box: the box takes the file's folder, the list
    // stays, and OK stores that folder and saves the lists in it.
    const QPoint onBox = d->EdFolder->mapTo(d.get(), QPoint(5, 5));
    QCOMPARE(drop(d.get(), {photo}, onBox), Qt::CopyAction);
    QCOMPARE(d->EdFolder->text(), dir.path());
    QCOMPARE(d->LBImageList->count(), 1);
    const QPoint boxEnd =
        d->EdFolder->mapTo(d.get(), QPoint(d->EdFolder->width() - 1, d->EdFolder->height() - 1));
    QCOMPARE(drop(d.get(), {dir.filePath("album")}, boxEnd), Qt::CopyAction);
    QCOMPARE(d->EdFolder->text(), dir.path()); // a folder in file mode is not collected
    QVERIFY(QDir().mkpath(dir.filePath("work")));
    d->RGhHowtosel->button(1)->click();
    drop(d.get(), {dir.filePath("work")}, boxEnd);
    QCOMPARE(d->EdFolder->text(), dir.filePath("work"));
    QCOMPARE(d->LBFolderList->count(), 0);
    d->RGhHowtosel->button(0)->click();
    drop(d.get(), {photo}, onBox);
    QCOMPARE(d->EdFolder->text(), dir.path());
    // Folder mode takes folders.
    d->RGhHowtosel->button(1)->click();
    drop(d.get(), {dir.filePath("album")}, onList);
    QCOMPARE(entries(d->LBFolderList), QStringList{dir.filePath("album")});
    // On the display page a drop is ignored.
    d->PageControl1->setCurrentWidget(d->TabSheet_ImgSet);
    drop(d.get(), {dir.filePath("album")}, onList);
    QCOMPARE(d->LBFolderList->count(), 1);
    QCOMPARE(d->DropPoint, onList);
    d->PageControl1->setCurrentWidget(d->TabSheet_SelImg);
    d->OKBtn->click();
    QCOMPARE(d->result(), int(QDialog::Accepted));
    QCOMPARE(ReadWorkFolder(m_ini), dir.path());
    QCOMPARE(loadListFile(listFilePath(dir.path(), kImageListFile)).entries, QStringList{photo});
    QCOMPARE(loadListFile(listFilePath(dir.path(), kFolderListFile)).entries,
             QStringList{dir.filePath("album")});
}

// The dialog takes dropped files as a copy whatever the source proposes, and
// refuses a source that offers no copy.
void TestSettingsDialog::dropsAreCopies_data() {
    QTest::addColumn<int>("offered");
    QTest::addColumn<int>("accepted");
    QTest::newRow("move or copy") << int(Qt::MoveAction | Qt::CopyAction) << int(Qt::CopyAction);
    QTest::newRow("copy, move or link")
        << int(Qt::CopyAction | Qt::MoveAction | Qt::LinkAction) << int(Qt::CopyAction);
    QTest::newRow("move only") << int(Qt::MoveAction) << int(Qt::IgnoreAction);
    QTest::newRow("link only") << int(Qt::LinkAction) << int(Qt::IgnoreAction);
}

void TestSettingsDialog::dropsAreCopies() {
    QFETCH(int, offered);
    QFETCH(int, accepted);
    QTemporaryDir dir;
    const QString photo = dir.filePath("a.png");
    writeFile(photo, "x");
    auto d = open();
    const QPoint onList = d->LBImageList->mapTo(d.get(), QPoint(20, 20));
    QCOMPARE(int(drop(d.get(), {photo}, onList, Qt::DropActions(offered))), accepted);
    QCOMPARE(d->LBImageList->count(), accepted == Qt::CopyAction ? 1 : 0);
    d->PageControl1->setCurrentWidget(d->TabSheet_SelBGM);
    const QPoint onMusic = d->LBBGM->mapTo(d.get(), QPoint(20, 20));
    QCOMPARE(int(drop(d.get(), {dir.filePath("a.mp3")}, onMusic, Qt::DropActions(offered))),
             accepted);
    QVERIFY(QFile::exists(photo));
}

// Two names that differ only in letter case are two files here: a drop onto
// a list that holds one adds the other, and a name listed already, letter
// for letter, is still not added twice. Paths are relative to a folder
// holding red.jpg, Red.Jpg, song.mp3, Song.MP3 and the folders album and
// Album with a picture each.
void TestSettingsDialog::dropsTellNamesApartByLetterCase_data() {
    QTest::addColumn<QString>("list"); // "pictures", "folders" or "music"
    QTest::addColumn<QStringList>("listed");
    QTest::addColumn<QStringList>("dropped");
    QTest::addColumn<QStringList>("after");
    using L = QStringList;
    QTest::newRow("picture beside one listed")
        << "pictures" << L{"red.jpg"} << L{"Red.Jpg", "red.jpg"} << L{"red.jpg", "Red.Jpg"};
    QTest::newRow("both pictures in one drop")
        << "pictures" << L{} << L{"red.jpg", "Red.Jpg", "Red.Jpg"} << L{"red.jpg", "Red.Jpg"};
    QTest::newRow("folder beside one listed")
        << "folders" << L{"album"} << L{"Album/in.png", "album"} << L{"album", "Album"};
    QTest::newRow("music beside one listed")
        << "music" << L{"song.mp3"} << L{"Song.MP3", "song.mp3"} << L{"song.mp3", "Song.MP3"};
}

void TestSettingsDialog::dropsTellNamesApartByLetterCase() {
    QFETCH(QString, list);
    QFETCH(QStringList, listed);
    QFETCH(QStringList, dropped);
    QFETCH(QStringList, after);
    QTemporaryDir dir;
    for (const char* name : {"red.jpg", "Red.Jpg", "song.mp3", "Song.MP3"})
        writeFile(dir.filePath(name), "x");
    for (const char* folder : {"album", "Album"}) {
        QVERIFY(QDir(dir.path()).mkpath(folder));
        writeFile(dir.filePath(QString::fromLatin1(folder) + "/in.png"), "x");
    }
    QVERIFY2(QFileInfo(dir.filePath("red.jpg")).size() == 1 &&
                 QDir(dir.path()).entryList(QDir::Files).size() == 4,
             "the test folder must tell letter case apart");
    const auto at = [&dir](QStringList paths) {
        for (QString& p : paths)
            p = dir.filePath(p);
        return paths;
    };
    auto d = open();
    QListWidget* box = d->LBImageList;
    if (list == "folders") {
        d->RGhHowtosel->button(1)->click();
        box = d->LBFolderList;
    } else if (list == "music") {
        d->PageControl1->setCurrentWidget(d->TabSheet_SelBGM);
        box = d->LBBGM;
    }
    box->addItems(at(listed));
    QVERIFY(box->isVisible());
    const QPoint underPointer = box->mapTo(d.get(), box->rect().center());
    QCOMPARE(drop(d.get(), at(dropped), underPointer), Qt::CopyAction);
    QCOMPARE(entries(box), at(after));
}

void TestSettingsDialog::musicDropsDependOnDevices() {
    QTemporaryDir dir;
    QStringList files;
    for (const char* name : {"SONG.AIF", "song.aif", "song.mid", "tune.Mp3"}) {
        writeFile(dir.filePath(name), "x");
        files << dir.filePath(name);
    }
    const SoundDeviceCounts waveOnly{1, 0};
    SetSoundDeviceCountsForTesting(&waveOnly);
    auto d = open();
    d->PageControl1->setCurrentWidget(d->TabSheet_SelBGM);
    drop(d.get(), files, QPoint(50, 100));
    QCOMPARE(entries(d->LBBGM), (QStringList{dir.filePath("SONG.AIF"), dir.filePath("tune.Mp3")}));
    const SoundDeviceCounts midiOnly{0, 1};
    SetSoundDeviceCountsForTesting(&midiOnly);
    drop(d.get(), files, QPoint(50, 100));
    QCOMPARE(d->LBBGM->count(), 3);
    QCOMPARE(entries(d->LBBGM).last(), dir.filePath("song.mid"));
    // No device at all: the chooser does not open, a message says why.
    const SoundDeviceCounts none{0, 0};
    SetSoundDeviceCountsForTesting(&none);
    d->CBUseBGM->setChecked(true);
    d->CBUseBGMClick();
    BoxAnswerer answer;
    d->BtBGMRef->click();
    QCOMPARE(answer.text, QStringLiteral("有効なサウンドカードが見つかりません"));
}

void TestSettingsDialog::choosers() {
    ScriptedChoosers scripted;
    SetChoosers(&scripted);
    auto d = open();
    // Picture files: appended in the order chosen; the first is where the next choice starts.
    scripted.files = {"/p/b.jpg", "/p/a.jpg"};
    d->BTRef->click();
    QCOMPARE(entries(d->LBImageList), (QStringList{"/p/b.jpg", "/p/a.jpg"}));
    QCOMPARE(d->LastChosenFile, QStringLiteral("/p/b.jpg"));
    QCOMPARE(scripted.lastFileDialog.Title, QStringLiteral("画像ファイルをを選択してください"));
    QCOMPARE(scripted.lastFileDialog.FileNameLabel, QStringLiteral("画像のファイル名:"));
    d->BTRef->click(); // the same files again are listed twice
    QCOMPARE(d->LBImageList->count(), 4);
    // Folders: a cancel adds nothing; a confirmed folder is remembered.
    d->RGhHowtosel->button(1)->click();
    scripted.folder.clear();
    d->BTRef->click();
    QCOMPARE(d->LBFolderList->count(), 0);
    QTemporaryDir dir;
    scripted.folder = dir.path();
    d->BTRef->click();
    QCOMPARE(entries(d->LBFolderList), QStringList{dir.path()});
    QCOMPARE(d->LastFolder, dir.path());
    QCOMPARE(scripted.lastCaption, QStringLiteral("画像フォルダを選択してください"));
    // The font sample takes the chosen face, size, style and colour.
    scripted.font = QFont("DejaVu Serif", 15);
    scripted.font.setBold(true);
    scripted.colour = QColor(0, 128, 255);
    d->SB_SetFont->click();
    QCOMPARE(d->ST_Font->text(), QStringLiteral("DejaVu Serif, 15"));
    // Only a MIDI output: the music chooser offers MIDI files alone.
    const SoundDeviceCounts midiOnly{0, 1};
    SetSoundDeviceCountsForTesting(&midiOnly);
    d->CBUseBGM->setChecked(true);
    d->CBUseBGMClick();
    scripted.files = {"/m/tune.mid"};
    d->BtBGMRef->click();
    QCOMPARE(scripted.lastFileDialog.FileTypes.size(), 1);
    QCOMPARE(scripted.lastFileDialog.FileTypes.first().FileMask, QStringLiteral("*.mid;*.rmi"));
    QCOMPARE(entries(d->LBBGM), QStringList{"/m/tune.mid"});
    d->OKBtn->click();
    const IniFile ini = IniFile::load(m_ini);
    QCOMPARE(ini.readString("ImgSaver", "FontName", {}), QStringLiteral("DejaVu Serif"));
    QCOMPARE(ini.readInteger("ImgSaver", "FontStyle", -1), 2);
    QCOMPARE(ini.readInteger("ImgSaver", "FontColor", -1), 0xFF8000);
    QCOMPARE(ini.readString("ImgSaver", "LastFolder", {}), dir.path());
    SetChoosers(nullptr);
}

void TestSettingsDialog::newWorkFolderIsKeptOnCancel() {
    QTemporaryDir other;
    ListFile list;
    list.entries = {"/elsewhere/x.jpg"};
    QVERIFY(saveListFile(listFilePath(other.path(), kImageListFile), list));
    writeFile(m_ini, "[ImgSaver]\r\njikan=7\r\n");
    ScriptedChoosers scripted;
    SetChoosers(&scripted);
    auto d = open();
    d->EdTime1->setValue(30); // not confirmed: the new folder brings back the stored value
    scripted.folder = other.path();
    d->SBSelFolder->click();
    QCOMPARE(d->EdFolder->text(), other.path());
    QCOMPARE(entries(d->LBImageList), QStringList{"/elsewhere/x.jpg"});
    QCOMPARE(d->EdTime1->value(), 7);
    d->CancelBtn->click();
    QCOMPARE(d->result(), int(QDialog::Rejected));
    QCOMPARE(ReadWorkFolder(m_ini), other.path());
    SetChoosers(nullptr);
}

// However the working folder is set (the folder button, a drop on its box,
// typing it), the lists that folder holds come on screen and OK leaves them
// as they were; a list it holds no file for keeps what the screen showed, and
// OK writes that there.
void TestSettingsDialog::everyWayOfSettingTheWorkFolder_data() {
    QTest::addColumn<QString>("way");
    QTest::newRow("the folder button") << "button";
    QTest::newRow("a picture dropped on the box") << "drop";
    QTest::newRow("typed, then Enter") << "enter";
    QTest::newRow("typed, then Tab to the next control") << "tab";
    QTest::newRow("typed, then OK at once") << "ok";
}

void TestSettingsDialog::everyWayOfSettingTheWorkFolder() {
    QFETCH(QString, way);
    QTemporaryDir other;
    const QByteArray held = "/b/1.jpg\r\n/b/2.jpg\r\n";
    writeFile(listFilePath(other.path(), kImageListFile), held);
    writeFile(other.filePath("photo.jpg"), "x");
    ScriptedChoosers scripted;
    SetChoosers(&scripted);
    const auto unset = qScopeGuard([] { SetChoosers(nullptr); });
    const QString settingsFolder = QFileInfo(m_ini).absolutePath();
    auto d = open();
    d->LBImageList->addItem("/screen/a.jpg");
    d->LBFolderList->addItem("/screen/folder");

    if (way == "button") {
        scripted.folder = other.path();
        d->SBSelFolder->click();
    } else if (way == "drop") {
        QCOMPARE(
            drop(d.get(), {other.filePath("photo.jpg")}, d->EdFolder->mapTo(d.get(), QPoint(5, 5))),
            Qt::CopyAction);
    } else {
        // Focus moves, and leaves the box, only in the active window.
        QApplication::setActiveWindow(d.get());
        QVERIFY(QTest::qWaitForWindowActive(d.get()));
        d->EdFolder->setFocus();
        d->EdFolder->selectAll();
        QTest::keyClicks(d->EdFolder, other.path());
        if (way == "enter")
            QTest::keyClick(d->EdFolder, Qt::Key_Return);
        else if (way == "tab")
            QTest::keyClick(d->EdFolder, Qt::Key_Tab);
    }
    if (way != "enter" && way != "ok") {
        QCOMPARE(d->EdFolder->text(), other.path());
        QCOMPARE(entries(d->LBImageList), (QStringList{"/b/1.jpg", "/b/2.jpg"}));
        QCOMPARE(entries(d->LBFolderList), QStringList{"/screen/folder"});
        // Stored at once, as the folder button always did.
        QCOMPARE(ReadWorkFolder(m_ini), other.path());
        d->OKBtn->click();
    } else if (way == "ok") {
        d->OKBtn->click();
    }
    QCOMPARE(d->result(), int(QDialog::Accepted));
    QCOMPARE(ReadWorkFolder(m_ini), other.path());
    QCOMPARE(readFile(listFilePath(other.path(), kImageListFile)), held);
    QCOMPARE(loadListFile(listFilePath(other.path(), kFolderListFile)).entries,
             QStringList{"/screen/folder"});
    // The folder left behind keeps what it had: nothing.
    QVERIFY(!QFile::exists(listFilePath(settingsFolder, kImageListFile)));
}

// Files of the user's beside the settings file and the list files, named
// like a temporary of a save (a backup, a date, six letters), survive every
// write: OK, the folder button, the show's close. What a killed save of ours
// left beside a file it writes goes.
void TestSettingsDialog::userFilesBesideOursSurvive_data() {
    QTest::addColumn<QString>("write");
    QTest::addColumn<QStringList>("written"); // our files the write replaces
    const QString ini = QFileInfo(BuildIniPath()).fileName();
    QTest::newRow("OK") << "ok"
                        << QStringList{ini, kImageListFile, kFolderListFile, kMusicListFile};
    QTest::newRow("the folder button") << "button" << QStringList{ini};
    QTest::newRow("the show's close") << "close" << QStringList{ini};
}

void TestSettingsDialog::userFilesBesideOursSurvive() {
    QFETCH(QString, write);
    QFETCH(QStringList, written);
    const QString folder = QFileInfo(m_ini).absolutePath();
    const QStringList ours{QFileInfo(m_ini).fileName(), kImageListFile, kFolderListFile,
                           kMusicListFile};
    const QStringList userSuffixes{".backup", ".201901", ".bak", ".ABCDEF", ".aB3dE9", "~"};
    QTemporaryDir other;
    QMap<QString, QByteArray> users;
    QStringList leftByUs;
    for (const QString& dir : {folder, other.path()}) {
        for (const QString& name : ours) {
            for (const QString& suffix : userSuffixes)
                users.insert(QDir(dir).filePath(name + suffix), "the user's " + suffix.toUtf8());
            leftByUs << QDir(dir).filePath("." + name + ".vemra-writing-Q1w2E3");
        }
    }
    for (auto it = users.begin(); it != users.end(); ++it)
        writeFile(it.key(), it.value());
    for (const QString& path : leftByUs)
        writeFile(path, "half a file");
    writeFile(m_ini, "[ImgSaver]\r\njikan=7\r\n");

    if (write == "close") {
        platform::resetApplicationTermination();
        TVemraMainForm form(QStringList{"/a"});
        form.showScreenSaverWindow();
        QVERIFY(form.close());
    } else {
        ScriptedChoosers scripted;
        SetChoosers(&scripted);
        const auto unset = qScopeGuard([] { SetChoosers(nullptr); });
        auto d = open();
        d->LBImageList->addItem("/a.jpg");
        if (write == "button") {
            scripted.folder = other.path();
            d->SBSelFolder->click();
            QCOMPARE(ReadWorkFolder(m_ini), other.path());
        } else {
            d->OKBtn->click();
            QCOMPARE(d->result(), int(QDialog::Accepted));
            QCOMPARE(loadListFile(listFilePath(folder, kImageListFile)).entries,
                     QStringList{"/a.jpg"});
        }
    }
    QVERIFY(IniFile::load(m_ini).readInteger("ImgSaver", "jikan", -1) == 7);
    for (auto it = users.begin(); it != users.end(); ++it)
        QCOMPARE(readFile(it.key()), it.value());
    for (const QString& path : leftByUs) {
        const bool replaced = QFileInfo(path).absolutePath() == folder &&
                              written.contains(QFileInfo(path).fileName().section('.', 1, -2));
        QVERIFY2(QFile::exists(path) != replaced, qPrintable(path));
    }
}

QTEST_MAIN(TestSettingsDialog)
#include "tst_settingsdialog.moc"
