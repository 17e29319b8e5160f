#include "app/ImgSET1.h"

#include "app/ABOUT.h"
#include "app/Beep.h"
#include "app/CaptionOnFrameStyle.h"
#include "app/Choosers.h"
#include "app/ImgDisp1.h"
#include "app/RadioGroup.h"
#include "app/SoundModule.h"
#include "app/TrackBar.h"
#include "images/DroppedFiles.h"
#include "images/Imgcont1.h"
#include "platform/Application.h"
#include "platform/AtomicFile.h"
#include "platform/Paths.h"
#include "settings/DialogSettings.h"
#include "settings/ListFile.h"
#include "settings/ReadFailure.h"
#include "settings/SettingsStore.h"

#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QFrame>
#include <QGroupBox>
#include <QMessageBox>
#include <QMimeData>
#include <QScreen>
#include <QStandardPaths>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

namespace {

const SoundDeviceCounts* gFixedDevices = nullptr;

// MIDI plays through GStreamer's fluidsynth element, which needs a sound font.
bool midiSynthesiserPresent() {
    for (const char* font :
         {"/usr/share/sounds/sf2/FluidR3_GM.sf2", "/usr/share/sounds/sf2/default-GM.sf2",
          "/usr/share/sounds/sf3/default-GM.sf3"}) {
        if (QFileInfo::exists(QLatin1String(font)))
            return true;
    }
    return false;
}

QStringList entriesOf(const QListWidget* list) {
    QStringList out;
    for (int i = 0; i < list->count(); ++i)
        out << list->item(i)->text();
    return out;
}

bool holds(const QListWidget* list, const QString& path) {
    for (int i = 0; i < list->count(); ++i)
        if (SamePath(list->item(i)->text(), path))
            return true;
    return false;
}

// An entry is drawn and measured from at most kShownCharacters of its text,
// the middle of a longer one left out: shaping a line of megabytes (a
// damaged or hostile list file) for its width froze the dialog for a
// minute. No path on screen comes near it; the entry itself stays whole.
//
// The list's rows share one size (uniform item sizes): a list of a million
// entries then shapes a handful of texts, not a million, when it lays out.
// The width that size gives is the widest entry's, so the list scrolls as
// far as its longest line: of the rows added at a time, the 64 longest are
// measured (the widest is among them but for lines of unusually wide
// characters).
class ShortenedEntryDelegate : public QStyledItemDelegate {
public:
    static constexpr qsizetype kShownCharacters = 1024;
    static constexpr int kMeasured = 64;

    explicit ShortenedEntryDelegate(QListWidget* list)
        : QStyledItemDelegate(list) {
        connect(list->model(), &QAbstractItemModel::rowsInserted, this,
                [this, list](const QModelIndex&, int first, int last) {
                    noteLongest(list, first, last);
                });
        connect(list->model(), &QAbstractItemModel::modelReset, this, [this] {
            m_widest = 0;
            m_candidates.clear();
        });
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const QSize own = QStyledItemDelegate::sizeHint(option, index);
        for (const QPersistentModelIndex& row : std::exchange(m_candidates, {}))
            if (row.isValid())
                m_widest = std::max(m_widest, QStyledItemDelegate::sizeHint(option, row).width());
        return {std::max(own.width(), m_widest), own.height()};
    }

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        if (option->text.size() > kShownCharacters)
            option->text = option->text.first(kShownCharacters / 2) + QChar(0x2026) +
                           option->text.last(kShownCharacters / 2);
    }

private:
    void noteLongest(QListWidget* list, int first, int last) {
        std::vector<std::pair<qsizetype, int>> rows;
        rows.reserve(size_t(last - first + 1));
        for (int row = first; row <= last; ++row)
            rows.emplace_back(list->item(row)->text().size(), row);
        const auto longest = rows.begin() + std::min<qsizetype>(kMeasured, qsizetype(rows.size()));
        std::partial_sort(rows.begin(), longest, rows.end(), std::greater<>());
        for (auto it = rows.begin(); it != longest; ++it)
            m_candidates.emplace_back(list->model()->index(it->second, 0));
    }

    mutable int m_widest = 0;
    mutable std::vector<QPersistentModelIndex> m_candidates;
};

// A sorted QListWidget places each added entry on its own, a search and a
// shift of every row behind it: a million entries took most of a minute.
// Sorted beforehand in the list's own order (sortEntries) and added in one go
// with sorting off, they take a second or two; the list then keeps them in
// order as before.
void replaceEntries(QListWidget* list, QStringList entries) {
    list->clear();
    const bool sorted = list->isSortingEnabled();
    if (sorted) {
        sortEntries(entries);
        list->setSortingEnabled(false);
    }
    list->addItems(entries);
    list->setSortingEnabled(sorted);
}

// A list that sorted already stays in order as entries come and go: sorting
// it again would cost seconds for a long list and change nothing.
void setSorted(QListWidget* list, bool sorted) {
    const bool was = list->isSortingEnabled();
    list->setSortingEnabled(sorted);
    if (sorted && !was)
        list->sortItems();
}

QListWidget* makeList(QWidget* parent, QRect bounds) {
    auto* list = new QListWidget(parent);
    list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list->setGeometry(bounds);
    list->setUniformItemSizes(true);
    list->setItemDelegate(new ShortenedEntryDelegate(list));
    return list;
}

template <class W> W* place(W* widget, int x, int y, int w, int h) {
    widget->setGeometry(x, y, w, h);
    return widget;
}

// A label sizes itself to its caption: left at its default size it would
// reach over its neighbours.
QLabel* label(const QString& caption, QWidget* parent, int x, int y) {
    auto* l = new QLabel(caption, parent);
    l->move(x, y);
    l->adjustSize();
    return l;
}

// The bevel round a page fills it, whatever room the page control leaves:
// a narrower one would run its edge through the captions at the right.
void framePage(QWidget* page) {
    auto* bevel = new QFrame(page);
    bevel->setFrameStyle(QFrame::Box | QFrame::Sunken);
    auto* fill = new QVBoxLayout(page);
    fill->setContentsMargins(0, 0, 0, 0);
    fill->addWidget(bevel);
}

// Dropped files are copied into the lists, never moved: a file manager told
// that its files were moved may delete them. A source that offers no copy is
// refused.
bool acceptAsCopy(QDropEvent* e) {
    if (!e->mimeData()->hasUrls() || !(e->possibleActions() & Qt::CopyAction)) {
        e->ignore();
        return false;
    }
    e->setDropAction(Qt::CopyAction);
    e->accept();
    return true;
}

QFont fontFromStyle(const QString& face, int size, int style) {
    QFont f(face);
    if (size > 0)
        f.setPointSize(size);
    ApplyFontStyle(f, style);
    return f;
}

} // namespace

SoundDeviceCounts CountSoundDevices() {
    if (gFixedDevices)
        return *gFixedDevices;
    const int wave = CountAudioOutputs();
    return {wave, wave > 0 && midiSynthesiserPresent() ? 1 : 0};
}

void SetSoundDeviceCountsForTesting(const SoundDeviceCounts* counts) {
    gFixedDevices = counts;
}

TImgParaSetDlg1::TImgParaSetDlg1(QWidget* owner)
    : QDialog(owner) {
    setWindowTitle(QStringLiteral("画像スクリーンセーバの設定"));
    QFont dialogFont(QStringLiteral("ＭＳ Ｐゴシック"));
    dialogFont.setPixelSize(12);
    setFont(dialogFont);
    setFixedSize(414, 302);

    PageControl1 = place(new QTabWidget(this), 0, 0, 414, 267);
    TabSheet_ImgSet = new QWidget;
    TabSheet_SelImg = new QWidget;
    TabSheet_SelBGM = new QWidget;
    PageControl1->addTab(TabSheet_ImgSet, QStringLiteral("画像表示設定"));
    PageControl1->addTab(TabSheet_SelImg, QStringLiteral("画像の選択"));
    PageControl1->addTab(TabSheet_SelBGM, QStringLiteral("ＢＧＭ"));
    PageControl2 = place(new QTabWidget(TabSheet_ImgSet), 4, 2, 398, 234);
    TabSheet4 = new QWidget;
    TabSheet5 = new QWidget;
    PageControl2->addTab(TabSheet4, QStringLiteral("表示詳細設定"));
    PageControl2->addTab(TabSheet5, QStringLiteral("効果の設定"));
    // Every place on both inner pages is taken; the tab row has room.
    CBAutoRotate = new QCheckBox(QStringLiteral("撮影時の向きで表示"), PageControl2);
    PageControl2->setCornerWidget(CBAutoRotate, Qt::TopRightCorner);
    PageControl2->setCurrentWidget(TabSheet5);

    BuildImagePage();
    BuildDisplayPage();
    BuildEffectsPage();
    BuildMusicPage();
    // Captions on the frame line, where the layout expects them. Made after
    // the group boxes, so it outlives them when the dialog is freed.
    auto* frames = new CaptionOnFrameStyle;
    frames->setParent(this);
    for (QGroupBox* box : findChildren<QGroupBox*>())
        box->setStyle(frames);

    Panel3 = place(new QFrame(this), 0, 267, 414, 35);
    OKBtn = place(new QPushButton(QStringLiteral("了解"), Panel3), 41, 5, 75, 25);
    CancelBtn = place(new QPushButton(QStringLiteral("取消"), Panel3), 166, 5, 75, 25);
    BtAbout = place(new QPushButton(QStringLiteral("バージョン"), Panel3), 291, 5, 75, 25);
    OKBtn->setDefault(true);
    OKBtn->setAutoDefault(true);
    connect(OKBtn, &QPushButton::clicked, this, &TImgParaSetDlg1::OKBtnClick);
    connect(CancelBtn, &QPushButton::clicked, this, &TImgParaSetDlg1::CancelBtnClick);
    connect(BtAbout, &QPushButton::clicked, this, &TImgParaSetDlg1::BtAboutClick);
    PageControl1->setCurrentWidget(TabSheet_SelImg);
    // Centred on the screen, also where no window manager places it.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

    // Construction proper.
    LastChosenFile.clear();
    LastFolder.clear();
    DropPoint = QPoint(0, 0);
    Preview = new TFrmImageDisp(this);
    Preview->hide();
    setAcceptDrops(true);
    // A drop on the working-folder box sets the folder (HandleDroppedFiles);
    // the box would otherwise take the drop itself and insert the file's address.
    EdFolder->setAcceptDrops(false);
    IniPath = BuildIniPath();
    EdFolder->setText(ReadWorkFolder(IniPath));
    const QString folder = ResolveWorkFolder();
    LoadSettingsIntoControls();
    ApplyControlStates(folder);
}

TImgParaSetDlg1::~TImgParaSetDlg1() {
    // The preview belongs to the dialog and goes with it.
    if (Preview && Preview->isVisible())
        Preview->close();
}

void TImgParaSetDlg1::BuildImagePage() {
    Panel1 = place(new QFrame(TabSheet_SelImg), 0, 0, 406, 239);
    Panel1->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    RGhHowtosel =
        place(new RadioGroup(QStringLiteral("指定の方法"),
                             {QStringLiteral("画像ファイル指定"), QStringLiteral("フォルダ指定")},
                             2, Panel1),
              6, 5, 387, 33);
    LBImageList = makeList(Panel1, QRect(7, 44, 313, 154));
    LBFolderList = makeList(Panel1, QRect(7, 44, 313, 165));
    BTRef = place(new QPushButton(QStringLiteral("参照..."), Panel1), 334, 44, 59, 25);
    BTDelete = place(new QPushButton(QStringLiteral("削除"), Panel1), 334, 72, 59, 25);
    BtAllDel = place(new QPushButton(QStringLiteral("全削除"), Panel1), 334, 99, 59, 25);
    BtUp = place(new QPushButton(QStringLiteral("上へ"), Panel1), 334, 130, 59, 25);
    BtDoun = place(new QPushButton(QStringLiteral("下へ"), Panel1), 334, 156, 59, 25);
    CBImgSort = place(new QCheckBox(QStringLiteral("ソート"), Panel1), 336, 190, 57, 17);
    Label5 = label(QStringLiteral("作業フォルダ"), Panel1, 10, 219);
    EdFolder = place(new QLineEdit(Panel1), 81, 214, 280, 20);
    SBSelFolder = place(new QToolButton(Panel1), 370, 213, 23, 22);
    SBSelFolder->setText(QStringLiteral("..."));
    SBSelFolder->setToolTip(QStringLiteral("フォルダーの選択ダイアログの表示"));

    connect(RGhHowtosel, &RadioGroup::clicked, this, &TImgParaSetDlg1::RGhHowtoselClick);
    connect(CBImgSort, &QCheckBox::clicked, this, &TImgParaSetDlg1::CBImgSortClick);
    connect(BTRef, &QPushButton::clicked, this, &TImgParaSetDlg1::BTRefClick);
    connect(BTDelete, &QPushButton::clicked, this, &TImgParaSetDlg1::BTDeleteClick);
    connect(BtAllDel, &QPushButton::clicked, this, &TImgParaSetDlg1::BtAllDelClick);
    connect(BtUp, &QPushButton::clicked, this, &TImgParaSetDlg1::BtUpClick);
    connect(BtDoun, &QPushButton::clicked, this, &TImgParaSetDlg1::BtDounClick);
    connect(LBImageList, &QListWidget::itemDoubleClicked, this,
            &TImgParaSetDlg1::LBImageListDblClick);
    connect(SBSelFolder, &QToolButton::clicked, this, &TImgParaSetDlg1::SBSelFolderClick);
    connect(EdFolder, &QLineEdit::editingFinished, this, &TImgParaSetDlg1::FollowMovedWorkFolder);
}

void TImgParaSetDlg1::BuildDisplayPage() {
    framePage(TabSheet4);
    GroupBox1 = place(new QGroupBox(QStringLiteral("画像切替期間"), TabSheet4), 8, 12, 153, 42);
    EdTime1 = place(new QSpinBox(GroupBox1), 13, 18, 121, 20);
    EdTime1->setRange(1, 99);
    EdTime1->setSuffix(QStringLiteral(" 秒"));
    EdTime1->setAlignment(Qt::AlignRight);
    EdTime1->setAttribute(Qt::WA_InputMethodEnabled, false);
    const QFont gothic12 = [] {
        QFont f(QStringLiteral("ＭＳ ゴシック"));
        f.setPixelSize(12);
        return f;
    }();
    RGPostion = place(new RadioGroup(QStringLiteral("表示位置"),
                                     {QStringLiteral("センター"), QStringLiteral("ランダム"),
                                      QStringLiteral("フィット"), QStringLiteral("ﾌｨｯﾄ(画面以上)")},
                                     2, TabSheet4),
                      168, 12, 209, 57);
    RGPostion->setFont(gothic12);
    ST_Font = place(new QLabel(TabSheet4), 181, 72, 157, 24);
    ST_Font->setAutoFillBackground(true);
    SB_SetFont = place(new QToolButton(TabSheet4), 344, 71, 23, 22);
    SB_SetFont->setText(QStringLiteral("F"));
    SB_SetFont->setToolTip(QStringLiteral("フォントの設定"));
    GroupBox5 = place(new QGroupBox(TabSheet4), 174, 103, 193, 55);
    CBDispFname =
        place(new QCheckBox(QStringLiteral("画像情報の表示"), TabSheet4), 174, 97, 129, 17);
    CBDispFname->raise();
    CB_DispSize = place(new QCheckBox(QStringLiteral("サイズ情報"), GroupBox5), 3, 17, 94, 17);
    CB_FullPath = place(new QCheckBox(QStringLiteral("フルパス表示"), GroupBox5), 96, 17, 89, 17);
    CB_NowTime = place(new QCheckBox(QStringLiteral("現在時刻"), GroupBox5), 3, 35, 94, 17);
    CBMouseCheck = place(new QCheckBox(QStringLiteral("マウス移動での終了を禁止"), TabSheet4), 172,
                         163, 165, 17);
    CBKeyCheck = place(new QCheckBox(QStringLiteral("キー入力での終了を禁止"), TabSheet4), 172, 182,
                       165, 17);
    GroupBox4 = place(new QGroupBox(QStringLiteral("表示"), TabSheet4), 8, 56, 153, 137);
    RGOrder =
        place(new RadioGroup(QStringLiteral("表示順序"),
                             {QStringLiteral("順番"), QStringLiteral("ランダム")}, 2, GroupBox4),
              4, 13, 143, 52);
    RGOrder->setFont(gothic12);
    RBSort = place(
        new RadioGroup(QStringLiteral("ソート項目"),
                       {QStringLiteral("なし"), QStringLiteral("名前"), QStringLiteral("日付")}, 2,
                       GroupBox4),
        5, 67, 142, 67);
    CBKoujyun = place(new QCheckBox(QStringLiteral("降順"), GroupBox4), 80, 107, 49, 17);
    CBKoujyun->raise();

    connect(SB_SetFont, &QToolButton::clicked, this, &TImgParaSetDlg1::SB_SetFontClick);
    connect(RGOrder, &RadioGroup::clicked, this, &TImgParaSetDlg1::RGOrderClick);
    connect(CBKoujyun, &QCheckBox::clicked, this, &TImgParaSetDlg1::CBKoujyunClick);
}

void TImgParaSetDlg1::BuildEffectsPage() {
    framePage(TabSheet5);
    RGStartImage = place(
        new RadioGroup(QStringLiteral("初期画像"),
                       {QStringLiteral("黒"), QStringLiteral("グレー"), QStringLiteral("セピア"),
                        QStringLiteral("青調"), QStringLiteral("緑調"), QStringLiteral("ランダム")},
                       1, TabSheet5),
        8, 8, 136, 153);
    GroupBox2 = place(new QGroupBox(QStringLiteral("画像効果"), TabSheet5), 157, 8, 212, 153);
    struct Box {
        const char* caption;
        int x, y;
        const char* hint;
    };
    static const Box boxes[13] = {
        {"効果１", 8, 18, "小さい四角形状に、徐々に表示されます。"},
        {"効果２", 8, 43, "横線状に、徐々に表示されます。"},
        {"効果３", 8, 68, "縦線状に、徐々に表示されます。"},
        {"効果４", 8, 92, "中央から横方向に向かって、徐々に表示されます。"},
        {"効果５", 8, 117, "中央から縦方向に、徐々に表示されます。"},
        {"効果６", 73, 18, "中央から上下左右方向に向かって、徐々に表示されます。"},
        {"効果７", 73, 43, "画像を徐々に明るくなり、表示されます。"},
        {"効果８", 73, 68, "四角形状に、徐々に表示されます。"},
        {"効果9", 73, 92, "中心から楕円状に、徐々に徐々に表示されます。"},
        {"効果10", 73, 117, "中心から菱形状に、徐々に表示されます。"},
        {"効果11", 137, 18, "左右から中心に向かって、徐々に表示されます。"},
        {"効果12", 137, 43, "上下から中心へ向かって、徐々に表示されます。"},
        {"効果13", 137, 68, "中心から上下、左右の方向へ向かって、徐々に表示されます。"},
    };
    for (int i = 0; i < 13; ++i) {
        EffectBoxes[i] = place(new QCheckBox(QString::fromUtf8(boxes[i].caption), GroupBox2),
                               boxes[i].x, boxes[i].y, 60, 25);
        EffectBoxes[i]->setToolTip(QString::fromUtf8(boxes[i].hint));
    }
    // Both buttons sit on the group box at the positions given for the page.
    BTAllSelect = place(new QToolButton(GroupBox2), 176, 102, 23, 22);
    BTAllSelect->setText(QStringLiteral("✓"));
    BTAllSelect->setToolTip(QStringLiteral("全て選択する"));
    BtAllErase = place(new QToolButton(GroupBox2), 176, 126, 23, 22);
    BtAllErase->setText(QStringLiteral("✗"));
    BtAllErase->setToolTip(QStringLiteral("全ての選択を解除する"));
    Label2 = label(QStringLiteral("効果時間"), TabSheet5, 7, 175);
    LbKouka1 = new QLabel(TabSheet5);
    LbKouka1->move(63, 175);
    TBKoukaRitu = place(new TrackBar(Qt::Horizontal, TabSheet5), 118, 167, 187, 30);
    TBKoukaRitu->setRange(0, 100);
    TBKoukaRitu->setSingleStep(10);
    TBKoukaRitu->setPageStep(1);
    TBKoukaRitu->setTickInterval(10);
    TBKoukaRitu->setTickPosition(QSlider::TicksBelow);
    // The shares OK stores.
    const vemra::KeyRange shares = vemra::effectShareRange();
    TBKoukaRitu->setSelection(shares.low, shares.high);
    Label4 = label(QStringLiteral("[範囲:%1-%2%]").arg(shares.low).arg(shares.high), TabSheet5, 309,
                   170);
    Label3 = label(QStringLiteral("[Default: 66%]"), TabSheet5, 310, 186);

    connect(BTAllSelect, &QToolButton::clicked, this, [this] { BTAllSelectClick(true); });
    connect(BtAllErase, &QToolButton::clicked, this, [this] { BTAllSelectClick(false); });
    connect(TBKoukaRitu, &QSlider::valueChanged, this, &TImgParaSetDlg1::TBKoukaRituChange);
}

void TImgParaSetDlg1::BuildMusicPage() {
    Panel2 = place(new QFrame(TabSheet_SelBGM), 0, 0, 406, 239);
    Panel2->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    GroupBox3 = place(new QGroupBox(QStringLiteral("BGMの選択"), Panel2), 8, 8, 385, 41);
    CBUseBGM = place(new QCheckBox(QStringLiteral("ＢＧＭを使用する"), GroupBox3), 16, 16, 137, 17);
    CBBgmRandam = place(new QCheckBox(QStringLiteral("ランダム選択"), GroupBox3), 250, 16, 97, 17);
    LBBGM = makeList(Panel2, QRect(7, 55, 313, 177));
    BtBGMRef = place(new QPushButton(QStringLiteral("参照..."), Panel2), 334, 53, 59, 25);
    BtBGMDel = place(new QPushButton(QStringLiteral("削除"), Panel2), 334, 82, 59, 25);
    BtBGMAllDel = place(new QPushButton(QStringLiteral("全削除"), Panel2), 334, 110, 59, 25);
    BtBGMUp = place(new QPushButton(QStringLiteral("上へ"), Panel2), 334, 150, 59, 25);
    BtBGMDoun = place(new QPushButton(QStringLiteral("下へ"), Panel2), 334, 180, 59, 25);
    CheckBox12 = place(new QCheckBox(QStringLiteral("ソート"), Panel2), 334, 208, 57, 17);

    connect(CBUseBGM, &QCheckBox::clicked, this, &TImgParaSetDlg1::CBUseBGMClick);
    connect(CheckBox12, &QCheckBox::clicked, this, &TImgParaSetDlg1::CheckBox12Click);
    connect(BtBGMRef, &QPushButton::clicked, this, &TImgParaSetDlg1::BtBGMRefClick);
    connect(BtBGMDel, &QPushButton::clicked, this, &TImgParaSetDlg1::BTDeleteClick);
    connect(BtBGMAllDel, &QPushButton::clicked, this, &TImgParaSetDlg1::BtAllDelClick);
    connect(BtBGMUp, &QPushButton::clicked, this, &TImgParaSetDlg1::BtUpClick);
    connect(BtBGMDoun, &QPushButton::clicked, this, &TImgParaSetDlg1::BtDounClick);
}

QString TImgParaSetDlg1::ResolveWorkFolder() {
    if (EdFolder->text().isEmpty())
        EdFolder->setText(BuildSettingsFolder(kMakerWord, programStartedPath()));
    return EdFolder->text();
}

void TImgParaSetDlg1::ApplyControlStates(const QString& folder) {
    RGhHowtoselClick();
    CBImgSortClick();
    CBUseBGMClick();
    LoadListFiles(folder);
    RGOrderClick();
}

void TImgParaSetDlg1::LoadListFiles(const QString& folder) {
    // A list the folder holds no file for stays as it is on screen, and OK
    // writes it there: a new working folder takes the lists along instead of
    // losing them. At construction the lists are empty, so this is a plain load.
    UnreadListFiles.clear();
    ListsFolder = QDir::cleanPath(folder);
    const std::pair<const QString*, QListWidget*> lists[] = {
        {&kImageListFile, LBImageList}, {&kFolderListFile, LBFolderList}, {&kMusicListFile, LBBGM}};
    for (const auto& [name, box] : lists) {
        const QString path = listFilePath(folder, *name);
        if (!QFileInfo::exists(path))
            continue;
        const ListFile list = loadListFile(path);
        if (!list.loadError.isEmpty())
            UnreadListFiles.insert(path, list.loadError);
        replaceEntries(box, list.entries);
    }
}

void TImgParaSetDlg1::TellUnreadListFiles() {
    if (UnreadListFiles.isEmpty())
        return;
    QStringList errors = UnreadListFiles.values();
    errors.sort();
    QMessageBox::warning(this, platform::applicationTitle(),
                         errors.join(QStringLiteral("\n\n")) +
                             QStringLiteral("\n\n読み込めなかった一覧は空で表示しています。"
                                            "了解を押しても、そのファイルは書き換えません。"));
}

void TImgParaSetDlg1::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    if (UnreadToldAtOpening)
        return;
    UnreadToldAtOpening = true;
    // Once the dialog is on the screen, so the message has a window to stand over.
    QTimer::singleShot(0, this, &TImgParaSetDlg1::TellUnreadListFiles);
}

void TImgParaSetDlg1::WorkFolderChanged(bool revertControls) {
    if (revertControls)
        LoadSettingsIntoControls();
    ApplyControlStates(EdFolder->text());
    TellUnreadListFiles();
    QString error;
    if (!SaveWorkFolder(IniPath, EdFolder->text(), &error))
        QMessageBox::critical(this, windowTitle(), error);
}

void TImgParaSetDlg1::FollowMovedWorkFolder() {
    const QString folder = EdFolder->text();
    if (QDir::cleanPath(folder) != ListsFolder && QFileInfo(folder).isDir())
        WorkFolderChanged(false);
}

bool TImgParaSetDlg1::CheckWorkFolder(QString* folder) {
    *folder = ResolveWorkFolder();
    if (QFileInfo(*folder).isDir())
        return true;
    QMessageBox box(QMessageBox::NoIcon, platform::applicationTitle(),
                    QStringLiteral("フォルダ名が不正です！！"), QMessageBox::Ok, this);
    box.exec();
    return false;
}

void TImgParaSetDlg1::SaveListFiles() {
    QString folder;
    if (!CheckWorkFolder(&folder))
        return;
    const QString error = WriteListFiles(folder, nullptr);
    if (!error.isEmpty())
        QMessageBox::critical(this, windowTitle(), error);
}

QString TImgParaSetDlg1::WriteListFiles(const QString& folder, FilesBeforeSave* before) {
    const std::pair<const QString*, QListWidget*> lists[] = {
        {&kImageListFile, LBImageList}, {&kFolderListFile, LBFolderList}, {&kMusicListFile, LBBGM}};
    QStringList refused;
    for (const auto& [name, box] : lists) {
        const QString path = listFilePath(folder, *name);
        // A file read with a byte-order mark or in Shift-JIS is written back so.
        ListFile list = loadListFile(path);
        // A file that could not be read, now or when the dialog showed its
        // list (which is then empty), is left as it is; the other lists are
        // still saved. The user, told when the dialog opened, hears of it
        // again only when entries put in its list are not saved.
        const QString unread =
            list.loadError.isEmpty() ? UnreadListFiles.value(path) : list.loadError;
        if (!unread.isEmpty()) {
            if (box->count() > 0 || !UnreadListFiles.contains(path))
                refused << readfailure::notRewritten(unread);
            continue;
        }
        list.entries = entriesOf(box);
        const bool existed = QFileInfo::exists(path);
        if (before)
            before->remember(path);
        QString error;
        if (!saveListFile(path, list, &error)) {
            // A folder that takes no new file (read-only around the files
            // the user left writable) needs no empty list: a missing list
            // reads as an empty one.
            if (list.entries.isEmpty() && !existed)
                continue;
            return error;
        }
    }
    if (!refused.isEmpty())
        QMessageBox::warning(this, platform::applicationTitle(),
                             refused.join(QStringLiteral("\n\n")) +
                                 QStringLiteral("\n\nその一覧への変更は保存されていません。"));
    return {};
}

void TImgParaSetDlg1::LoadSettingsIntoControls() {
    const vemra::DialogSettings d = vemra::readDialogSettings(IniFile::load(IniPath));
    RGOrder->setItemIndex(d.order);
    RGPostion->setItemIndex(d.postion);
    RGhHowtosel->setItemIndex(d.howtosel);
    RGStartImage->setItemIndex(d.StartImage);
    EdTime1->setValue(d.jikan);
    for (int i = 0; i < 13; ++i)
        EffectBoxes[i]->setChecked(d.effect[i]);
    CBImgSort->setChecked(d.sorted != 0);
    CBDispFname->setChecked(d.fDispFname != 0);
    CBUseBGM->setChecked(d.fUseBGM);
    CBBgmRandam->setChecked(d.fBGMRandam != 0);
    LastFolder = d.LastFolder;
    DispImgSize = d.DispImgSize;
    CBMouseCheck->setChecked(d.fMouseCheck != 0);
    TBKoukaRitu->setValue(d.KoukaRitu);
    TBKoukaRituChange();
    fUseRandTbl = d.fUseRandTbl;
    CBKeyCheck->setChecked(d.fKeyCheck != 0);
    CBAutoRotate->setChecked(d.fAutoRotate != 0);
    CBKoujyun->setChecked(d.fKoujyun != 0);
    RBSort->setItemIndex(d.SortType);
    speed = d.speed;
    CB_DispSize->setChecked(d.fDispSize != 0);
    CB_FullPath->setChecked(d.fDispFullPath != 0);
    CB_NowTime->setChecked(d.fNowTime != 0);
    SampleFont = fontFromStyle(d.FontName, d.FontSize, d.FontStyle);
    SampleColor = ColorFromBgr(d.FontColor);
    ShowSample();
    CBKoujyun->setEnabled(RBSort->itemIndex() != 0);
    CheckBox12->setChecked(false);
    LBBGM->setSortingEnabled(false);
}

QString TImgParaSetDlg1::SaveControlsToSettings() {
    vemra::DialogSettings d;
    d.order = RGOrder->itemIndex();
    d.postion = RGPostion->itemIndex();
    d.howtosel = RGhHowtosel->itemIndex();
    d.StartImage = RGStartImage->itemIndex();
    d.jikan = EdTime1->value();
    for (int i = 0; i < 13; ++i)
        d.effect[i] = EffectBoxes[i]->isChecked();
    d.LastFolder = LastFolder;
    d.DispImgSize = DispImgSize;
    d.sorted = CBImgSort->isChecked();
    d.fDispFname = CBDispFname->isChecked();
    d.fUseBGM = CBUseBGM->isChecked();
    d.fBGMRandam = CBBgmRandam->isChecked();
    d.fMouseCheck = CBMouseCheck->isChecked();
    d.KoukaRitu = TBKoukaRitu->value();
    d.fUseRandTbl = fUseRandTbl;
    d.fKeyCheck = CBKeyCheck->isChecked();
    d.fAutoRotate = CBAutoRotate->isChecked();
    d.fKoujyun = CBKoujyun->isChecked();
    d.SortType = RBSort->itemIndex();
    d.speed = speed;
    d.fDispSize = CB_DispSize->isChecked();
    d.fDispFullPath = CB_FullPath->isChecked();
    d.fNowTime = CB_NowTime->isChecked();
    d.FontName = SampleFont.family();
    d.FontSize = SampleFont.pointSize();
    d.FontColor = BgrFromColor(SampleColor);
    d.FontStyle = FontStyleOf(SampleFont);
    QString error;
    if (!vemra::writeDialogSettings(IniPath, d, &error))
        return error;
    return {};
}

void TImgParaSetDlg1::ShowSample() {
    ST_Font->setFont(SampleFont);
    QPalette pal = ST_Font->palette();
    pal.setColor(QPalette::Window, Qt::black);
    pal.setColor(QPalette::WindowText, SampleColor);
    ST_Font->setPalette(pal);
    ST_Font->setText(QStringLiteral("%1, %2").arg(SampleFont.family()).arg(SampleFont.pointSize()));
}

QListWidget* TImgParaSetDlg1::ActiveList() const {
    if (PageControl1->currentWidget() == TabSheet_SelImg)
        return RGhHowtosel->itemIndex() != 0 ? LBFolderList : LBImageList;
    if (PageControl1->currentWidget() == TabSheet_SelBGM)
        return LBBGM;
    return nullptr;
}

void TImgParaSetDlg1::RGhHowtoselClick() {
    const bool folders = RGhHowtosel->itemIndex() != 0;
    LBFolderList->setVisible(folders);
    LBImageList->setVisible(!folders);
}

void TImgParaSetDlg1::CBImgSortClick() {
    const bool sorted = CBImgSort->isChecked();
    for (QListWidget* list : {LBImageList, LBFolderList})
        setSorted(list, sorted);
    BtUp->setEnabled(!sorted);
    BtDoun->setEnabled(!sorted);
}

void TImgParaSetDlg1::BTDeleteClick() {
    QListWidget* list = ActiveList();
    if (!list)
        return;
    for (int i = list->count() - 1; i >= 0; --i)
        if (list->item(i)->isSelected())
            delete list->takeItem(i);
}

void TImgParaSetDlg1::BtAllDelClick() {
    if (QListWidget* list = ActiveList())
        list->clear();
}

void TImgParaSetDlg1::MoveCurrent(int delta) {
    QListWidget* list = ActiveList();
    if (!list)
        return;
    if (list->selectedItems().size() != 1) {
        platform::beep();
        return;
    }
    const int i = list->currentRow();
    const int j = i + delta;
    if (i < 0 || j < 0 || j >= list->count()) {
        platform::beep();
        return;
    }
    QListWidgetItem* item = list->takeItem(i);
    list->insertItem(j, item);
    list->clearSelection();
    list->setCurrentRow(j);
    item->setSelected(true);
}

void TImgParaSetDlg1::BtUpClick() {
    MoveCurrent(-1);
}

void TImgParaSetDlg1::BtDounClick() {
    MoveCurrent(+1);
}

void TImgParaSetDlg1::RGOrderClick() {
    const bool inOrder = RGOrder->itemIndex() == 0;
    RBSort->setEnabled(inOrder);
    CBKoujyun->setEnabled(inOrder);
}

void TImgParaSetDlg1::CBKoujyunClick() {
    CBKoujyun->setEnabled(RBSort->itemIndex() != 0);
}

void TImgParaSetDlg1::TBKoukaRituChange() {
    LbKouka1->setText(QStringLiteral("%1%").arg(TBKoukaRitu->value()));
    LbKouka1->adjustSize();
}

void TImgParaSetDlg1::BTAllSelectClick(bool select) {
    for (QCheckBox* box : EffectBoxes)
        box->setChecked(select);
}

void TImgParaSetDlg1::CBUseBGMClick() {
    const bool on = CBUseBGM->isChecked();
    for (QWidget* w : std::initializer_list<QWidget*>{LBBGM, BtBGMRef, BtBGMDel, BtBGMUp, BtBGMDoun,
                                                      CheckBox12, CBBgmRandam})
        w->setEnabled(on);
}

void TImgParaSetDlg1::CheckBox12Click() {
    const bool sorted = CheckBox12->isChecked();
    setSorted(LBBGM, sorted);
    BtBGMUp->setEnabled(!sorted);
    BtBGMDoun->setEnabled(!sorted);
}

void TImgParaSetDlg1::OKBtnClick() {
    // A working folder that does not exist is corrected in the dialog: nothing
    // is written, and the lists the user built stay on the screen.
    QString folder;
    if (!CheckWorkFolder(&folder))
        return;
    // A folder put in the box by other means than the ones that load its
    // lists would have them overwritten with the lists on screen.
    FollowMovedWorkFolder();
    // A write that fails stops the remaining steps, puts back what the
    // earlier ones wrote and keeps the dialog open with everything the user
    // set, to be confirmed again once the cause is put right: 取消 then
    // leaves the files as they were.
    FilesBeforeSave before;
    before.remember(IniPath);
    QString error = SaveControlsToSettings();
    if (error.isEmpty())
        SaveWorkFolder(IniPath, EdFolder->text(), &error);
    if (error.isEmpty())
        error = WriteListFiles(folder, &before);
    if (!error.isEmpty()) {
        before.putBack();
        QMessageBox::critical(this, windowTitle(), error);
        return;
    }
    accept();
}

void TImgParaSetDlg1::CancelBtnClick() {
    reject();
}

void TImgParaSetDlg1::dragEnterEvent(QDragEnterEvent* e) {
    acceptAsCopy(e);
}

void TImgParaSetDlg1::dragMoveEvent(QDragMoveEvent* e) {
    acceptAsCopy(e);
}

void TImgParaSetDlg1::dropEvent(QDropEvent* e) {
    if (!acceptAsCopy(e))
        return;
    QStringList paths;
    for (const QUrl& url : e->mimeData()->urls())
        if (url.isLocalFile())
            paths << url.toLocalFile();
    HandleDroppedFiles(paths, e->position().toPoint());
}

void TImgParaSetDlg1::BTRefClick() {
    if (RGhHowtosel->itemIndex() != 0) {
        const TFolderChoice choice =
            ChooseFolder(QStringLiteral("画像フォルダを選択してください"), LastFolder, this);
        if (choice.Confirmed) {
            LBFolderList->addItem(choice.Folder);
            LastFolder = choice.Folder;
        }
        return;
    }
    TFileOpenDialog dialog;
    dialog.Owner = this;
    dialog.Title = QStringLiteral("画像ファイルをを選択してください");
    dialog.FileNameLabel = QStringLiteral("画像のファイル名:");
    dialog.OkButtonLabel = QStringLiteral("OK");
    if (!ChooseImageFiles(dialog, LastChosenFile))
        return;
    LBImageList->addItems(dialog.Files);
    if (!dialog.Files.isEmpty())
        LastChosenFile = dialog.Files.first();
}

void TImgParaSetDlg1::SBSelFolderClick() {
    const QString old = EdFolder->text();
    const TFolderChoice choice =
        ChooseFolder(QStringLiteral("作業用のフォルダを選択してください"), old, this);
    if (!choice.Confirmed)
        return;
    EdFolder->setText(choice.Folder.isEmpty() ? QFileInfo(programFilePath()).absolutePath()
                                              : choice.Folder);
    // A new working folder brings its own lists and the stored settings;
    // it is remembered at once, even if the dialog is then cancelled.
    if (EdFolder->text() != old)
        WorkFolderChanged(true);
}

void TImgParaSetDlg1::SB_SetFontClick() {
    TFontChoice choice{SampleFont, SampleColor};
    if (!ChooseFontAndColor(choice, this))
        return;
    SampleFont = choice.Font;
    SampleColor = choice.Color;
    ShowSample();
}

void TImgParaSetDlg1::BtBGMRefClick() {
    const SoundDeviceCounts devices = CountSoundDevices();
    const QString filter = MusicFileFilter(devices);
    if (filter.isEmpty()) {
        QMessageBox::information(this, windowTitle(),
                                 QStringLiteral("有効なサウンドカードが見つかりません"));
        return;
    }
    TFileOpenDialog dialog;
    dialog.Owner = this;
    dialog.AllowMultiSelect = true;
    const QStringList parts = filter.split(QLatin1Char('|'), Qt::SkipEmptyParts);
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2)
        dialog.FileTypes << TFileTypeItem{parts[i], parts[i + 1]};
    if (CurrentChoosers().RunFileOpen(dialog))
        LBBGM->addItems(dialog.Files);
}

void TImgParaSetDlg1::HandleDroppedFiles(const QStringList& paths, QPoint pos) {
    DropPoint = pos;
    QStringList collected;
    if (PageControl1->currentWidget() == TabSheet_SelImg) {
        const int mode = RGhHowtosel->itemIndex();
        if (mode != dmFiles && mode != dmFolders)
            return;
        if (CollectDroppedFiles(paths, collected, mode, true) < 1)
            return;
        const QRect box(EdFolder->mapTo(this, QPoint(0, 0)), EdFolder->size() + QSize(1, 1));
        if (box.contains(DropPoint)) {
            const QFileInfo first(collected.first());
            if (first.isDir())
                EdFolder->setText(collected.first());
            else if (first.isFile())
                EdFolder->setText(first.absolutePath());
            FollowMovedWorkFolder();
            return;
        }
        QListWidget* list = mode == dmFolders ? LBFolderList : LBImageList;
        for (const QString& path : collected)
            if ((mode == dmFolders || ImageKindOfFile(path) != ikUnsupported) && !holds(list, path))
                list->addItem(path);
    } else if (PageControl1->currentWidget() == TabSheet_SelBGM) {
        CollectDroppedFiles(paths, collected, dmFiles, true);
        const SoundDeviceCounts devices = CountSoundDevices();
        for (const QString& path : collected)
            if (IsPlayableMusicFile(path, devices) && !holds(LBBGM, path))
                LBBGM->addItem(path);
    }
}

void TImgParaSetDlg1::LBImageListDblClick() {
    const QListWidgetItem* current = LBImageList->currentItem();
    if (current)
        ShowImagePreview(Preview, current->text(), DispImgSize);
}

void TImgParaSetDlg1::BtAboutClick() {
    TAboutBox about(this);
    about.exec();
}
