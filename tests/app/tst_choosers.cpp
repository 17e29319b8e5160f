#include "app/Choosers.h"
#include "images/DroppedFiles.h"
#include "settings/SettingsStore.h"
#include "support/Widgets.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFontDatabase>
#include <QFontInfo>
#include <QLabel>
#include <QListWidget>
#include <QMimeData>
#include <QStyleOptionButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

namespace {

// Answers every chooser as a test tells it and remembers what it was asked.
class AnsweringChoosers : public Choosers {
public:
    // False means every request is answered as cancelled, which is what a test gets when it sets
    // nothing.
    bool confirm = false;
    // Reaches the caller only when `confirm` is true; on a cancel the caller's own Files stay as
    // they were.
    QStringList files;
    QString folder;
    TFontChoice font;

    // Lets a test prove that one call asked exactly once, neither skipping the dialog nor opening
    // it again.
    int fileRuns = 0;
    // A copy of the request as it arrived, taken before the answer is filled in.
    TFileOpenDialog seenDialog;
    int folderRuns = 0;
    QString seenCaption;
    QString seenPreselected;
    // Set by the folder and the font request alike, and only compared by address.
    QWidget* seenOwner = nullptr;
    TFontChoice seenFont;

    bool RunFileOpen(TFileOpenDialog& dialog) override {
        ++fileRuns;
        // Must come before the answer is written, because the same object carries the request in
        // and the files out.
        seenDialog = dialog;
        if (confirm)
            dialog.Files = files;
        return confirm;
    }
    bool BrowseForFolder(QWidget* owner, const QString& caption, const QString& preselected,
                         QString& chosen) override {
        ++folderRuns;
        seenOwner = owner;
        seenCaption = caption;
        seenPreselected = preselected;
        // A dialog may leave something behind even when cancelled.
        chosen = confirm ? folder : QStringLiteral("/left/behind");
        return confirm;
    }
    // `choice` is both the starting value and the result, so it is copied first and overwritten
    // only on a confirm; a cancel leaves it untouched.
    bool ChooseFont(QWidget* owner, TFontChoice& choice) override {
        seenOwner = owner;
        seenFont = choice;
        if (confirm)
            choice = font;
        return confirm;
    }
};

// Installs a chooser for one scope and puts the former one back at the end, also when a failing
// check leaves the test function early.
class ChoosersInPlace {
public:
    // The chooser is not owned and must outlive this object. The tests declare it first, so it is
    // destroyed after the former one is back in place.
    explicit ChoosersInPlace(Choosers* choosers)
        : m_previous(SetChoosers(choosers)) {}
    ~ChoosersInPlace() { SetChoosers(m_previous); }
    // A copy would restore the former chooser a second time, at a moment nobody expects.
    ChoosersInPlace(const ChoosersInPlace&) = delete;
    ChoosersInPlace& operator=(const ChoosersInPlace&) = delete;

private:
    // May be null, meaning that no chooser was set; null is then put back the same way.
    Choosers* m_previous;
};

// Creates the file with one byte in it, or cuts an existing one down to that byte. The result is
// false when the file can't be opened or the byte isn't taken.
bool touch(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write("x", 1) == 1;
}

// A folder path of about `length` characters under `root`, made of
// components well under the file system's name limit.
QString deepFolder(const QString& root, int length) {
    // Each round adds 48 characters while the counter has one digit: a separator and a name of 47.
    // The loop ends at the first length not below the one asked for, so a root of 24 characters
    // and a length of 380 give 24 + 8 * 48 = 408. A root that is already long enough comes back
    // unchanged.
    QString path = root;
    int n = 0;
    while (path.size() < length)
        path += QStringLiteral("/deep_component_%1_").arg(n++) + QString(30, QLatin1Char('d'));
    return path;
}

// Runs `check` on the first modal dialog that opens while it lives; `check`
// must close the dialog.
class ModalAnswerer {
public:
    // Create this before the call that opens the dialog. That call blocks, but its own event loop
    // still delivers the timer's ticks, and so `check` runs from inside it.
    explicit ModalAnswerer(std::function<void(QWidget*)> check)
        : m_check(std::move(check)) {
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            if (QWidget* modal = QApplication::activeModalWidget()) {
                // Stopped before `check` runs, because `check` may process events itself, and
                // another tick would then enter it again for the same dialog.
                m_timer.stop();
                m_check(modal);
            }
        });
        m_timer.start();
    }

private:
    std::function<void(QWidget*)> m_check;
    // Declared last and so destroyed first: no tick can reach `m_check` after it is gone, and the
    // connection that holds `this` ends with the timer.
    QTimer m_timer;
};

} // namespace

// Qt Test runs initTestCase once before the other slots, and calls each test once for every row
// that its slot with the _data ending adds.
class TestChoosers : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();

    void imageFilesThroughTheSeam_data();
    void imageFilesThroughTheSeam();
    void folderRule_data();
    void folderRule();
    void fontThroughTheSeam_data();
    void fontThroughTheSeam();

    void qtFileDialogGetsTheTypesAndLabels();
    void qtFolderDialogConfirmsAFolder();
    void fontChooserOffersEveryStyle_data();
    void fontChooserOffersEveryStyle();

    void collectDropped_data();
    void collectDropped();
    void longPathArrivesWhole_data();
    void longPathArrivesWhole();
    void dropFromMimeData();

private:
    // Removes the whole tree when the test object is destroyed.
    QTemporaryDir m_dir;
    QString m_root;
    // Path of a real file at least 400 characters long, for the tests that would notice a path
    // being cut.
    QString m_longFile;
};

void TestChoosers::initTestCase() {
    QVERIFY(m_dir.isValid());
    m_root = m_dir.path();
    QDir root(m_root);
    QVERIFY(root.mkpath(QStringLiteral("A/sub")));
    QVERIFY(root.mkpath(QStringLiteral("B")));
    // x.jpg and X.JPG are two files only where the file system tells letter case apart. Elsewhere
    // the second name would open the first file, and the rows about letter case could not hold.
    for (const char* name : {"A/x.jpg", "A/X.JPG", "A/y.png", "A/notes.txt", "B/z.gif"})
        QVERIFY(touch(m_root + QLatin1Char('/') + QLatin1String(name)));
    // QFile::link takes the target first and the name of the link second.
    QVERIFY(QFile::link(m_root + QStringLiteral("/A/x.jpg"), m_root + QStringLiteral("/link_x")));
    QVERIFY(QFile::link(m_root + QStringLiteral("/A"), m_root + QStringLiteral("/link_A")));
    // gone.jpg is never created, so this link leads nowhere.
    QVERIFY(QFile::link(m_root + QStringLiteral("/gone.jpg"), m_root + QStringLiteral("/broken")));
    // The file name below adds 28 characters with its separator, so 380 for the folder gives at
    // least 408 whatever the length of the temporary folder's path.
    const QString deep = deepFolder(m_root, 380);
    QVERIFY(QDir().mkpath(deep));
    m_longFile = deep + QStringLiteral("/a_picture_at_the_bottom.jpg");
    QVERIFY(m_longFile.size() >= 400);
    QVERIFY(touch(m_longFile));
}

void TestChoosers::imageFilesThroughTheSeam_data() {
    QTest::addColumn<QString>("defaultFolder");
    QTest::addColumn<bool>("confirm");
    QTest::addColumn<QStringList>("answer");

    QTest::newRow("empty default, cancelled") << QString() << false << QStringList();
    // The answers are deliberately not in alphabetical order, so a result that was sorted on the
    // way would fail the comparison.
    QTest::newRow("folder default, several files")
        << QStringLiteral("/pictures") << true
        << QStringList{QStringLiteral("/p/b.png"), QStringLiteral("/p/a.jpg"),
                       QStringLiteral("/p/c.heic")};
    // The path has 1 + 300 + 1 + 200 + 4 = 506 characters. Neither it nor the default exists on
    // disk; both are only handed through.
    QTest::newRow("file as default, long path chosen")
        << QStringLiteral("/p/last.jpg") << true
        << QStringList{QStringLiteral("/") + QString(300, QLatin1Char('n')) + QStringLiteral("/") +
                       QString(200, QLatin1Char('m')) + QStringLiteral(".jpg")};
}

void TestChoosers::imageFilesThroughTheSeam() {
    QFETCH(QString, defaultFolder);
    QFETCH(bool, confirm);
    QFETCH(QStringList, answer);

    AnsweringChoosers answering;
    answering.confirm = confirm;
    answering.files = answer;
    ChoosersInPlace inPlace(&answering);

    // The title and the two labels belong to the caller and must arrive unchanged. The folder, the
    // types and the index are filled with stale values that ChooseImageFiles has to replace.
    TFileOpenDialog dialog;
    dialog.Title = QStringLiteral("画像ファイルをを選択してください");
    dialog.FileNameLabel = QStringLiteral("画像のファイル名:");
    dialog.OkButtonLabel = QStringLiteral("OK");
    dialog.DefaultFolder = QStringLiteral("/stale");
    dialog.FileTypes = {{QStringLiteral("stale"), QStringLiteral("*.old")}};
    // Any value but 0 will do, since the request must arrive with the index back at the first
    // type.
    dialog.FileTypeIndex = 4;

    QCOMPARE(ChooseImageFiles(dialog, defaultFolder), confirm);
    QCOMPARE(answering.fileRuns, 1);
    const TFileOpenDialog& seen = answering.seenDialog;
    QCOMPARE(seen.Title, dialog.Title);
    QCOMPARE(seen.FileNameLabel, dialog.FileNameLabel);
    QCOMPARE(seen.OkButtonLabel, dialog.OkButtonLabel);
    QVERIFY(seen.AllowMultiSelect);
    // The default is passed on as given, even when it is empty or names a file; no check for an
    // existing folder comes in between.
    QCOMPARE(seen.DefaultFolder, defaultFolder);
    QCOMPARE(seen.FileTypeIndex, 0);
    // Order and letter case both count in this comparison: the first entry has *.ICO and *.TIF*
    // where the single types further down have *.ico and *.tif*.
    const QList<TFileTypeItem> expected = {
        {QStringLiteral("画像ファイル"),
         QStringLiteral("*.bmp;*.dib;*.jp*;*.gif;*.png;*.webp;*.ICO;*.TIF*;*.heic;*.heif")},
        {QStringLiteral("JPEG"), QStringLiteral("*.jp*")},
        {QStringLiteral("PNG"), QStringLiteral("*.png*")},
        {QStringLiteral("webp"), QStringLiteral("*.webp")},
        {QStringLiteral("BMP"), QStringLiteral("*.bmp;*.dib")},
        {QStringLiteral("GIF"), QStringLiteral("*.gif")},
        {QStringLiteral("TIFF"), QStringLiteral("*.tif*")},
        {QStringLiteral("ICON"), QStringLiteral("*.ico")},
        {QStringLiteral("HEIC"), QStringLiteral("*.heic;*.heif")},
        {QStringLiteral("全"), QStringLiteral("*.*")},
    };
    QCOMPARE(seen.FileTypes, expected);
    if (confirm)
        QCOMPARE(dialog.Files, answer);
}

void TestChoosers::folderRule_data() {
    QTest::addColumn<QString>("initial"); // "@" stands for the fixture folder
    QTest::addColumn<bool>("confirm");
    QTest::addColumn<QString>("answer");
    // The folder the dialog is asked to open on; empty when the initial path is not an existing
    // folder.
    QTest::addColumn<QString>("preselected");
    // The folder given back: the answer after a confirm, otherwise the same as the preselected
    // one.
    QTest::addColumn<QString>("folder");

    QTest::newRow("existing folder, cancelled") << "@/A" << false << QString() << "@/A"
                                                << "@/A";
    // A folder that is gone comes back empty after a cancel, so the caller doesn't get the dead
    // path again.
    QTest::newRow("deleted folder, cancelled") << "@/deleted" << false << QString() << ""
                                               << "";
    QTest::newRow("empty initial, cancelled") << "" << false << QString() << ""
                                              << "";
    QTest::newRow("file as initial, cancelled") << "@/A/x.jpg" << false << QString() << ""
                                                << "";
    // The link counts as a folder, but its own path is used and not that of its target.
    QTest::newRow("link to a folder, cancelled") << "@/link_A" << false << QString() << "@/link_A"
                                                 << "@/link_A";
    QTest::newRow("existing folder, another confirmed") << "@/A" << true << "@/B"
                                                        << "@/A"
                                                        << "@/B";
    QTest::newRow("deleted folder, one confirmed") << "@/deleted" << true << "@/B"
                                                   << ""
                                                   << "@/B";
}

void TestChoosers::folderRule() {
    QFETCH(QString, initial);
    QFETCH(bool, confirm);
    QFETCH(QString, answer);
    QFETCH(QString, preselected);
    QFETCH(QString, folder);
    // Takes the string by value because replace changes it in place. With a root of /tmp/t, "@/A"
    // becomes /tmp/t/A, while an empty string stays empty.
    const auto at = [this](QString s) { return s.replace(QLatin1Char('@'), m_root); };

    AnsweringChoosers answering;
    answering.confirm = confirm;
    answering.folder = at(answer);
    ChoosersInPlace inPlace(&answering);
    QWidget owner;

    const TFolderChoice result =
        ChooseFolder(QStringLiteral("フォルダを選択"), at(initial), &owner);
    QCOMPARE(answering.folderRuns, 1);
    QCOMPARE(answering.seenCaption, QStringLiteral("フォルダを選択"));
    QCOMPARE(answering.seenOwner, &owner);
    QCOMPARE(answering.seenPreselected, at(preselected));
    QCOMPARE(result.Folder, at(folder));
    QCOMPARE(result.Confirmed, confirm);
}

void TestChoosers::fontThroughTheSeam_data() {
    QTest::addColumn<bool>("confirm");
    QTest::newRow("confirmed") << true;
    QTest::newRow("cancelled") << false;
}

// The two fonts differ in family, size and style and the two colours differ as well, so a mix of
// old and new values can't pass in either case.
void TestChoosers::fontThroughTheSeam() {
    QFETCH(bool, confirm);
    AnsweringChoosers answering;
    answering.confirm = confirm;
    QFont chosen(QStringLiteral("Serif"), 18);
    chosen.setBold(true);
    chosen.setItalic(true);
    answering.font = {chosen, QColor(0x12, 0x34, 0x56)};
    ChoosersInPlace inPlace(&answering);

    QFont start(QStringLiteral("Sans"), 10);
    TFontChoice choice{start, QColor(Qt::yellow)};
    QCOMPARE(ChooseFontAndColor(choice), confirm);
    QCOMPARE(answering.seenFont.Font, start);
    QCOMPARE(answering.seenFont.Color, QColor(Qt::yellow));
    QCOMPARE(choice.Font, confirm ? chosen : start);
    QCOMPARE(choice.Color, confirm ? QColor(0x12, 0x34, 0x56) : QColor(Qt::yellow));
}

void TestChoosers::qtFileDialogGetsTheTypesAndLabels() {
    // Takes any chooser out so that the real dialog opens, and at the same time proves that the
    // earlier tests put back what they found.
    QVERIFY(SetChoosers(nullptr) == nullptr);
    TFileOpenDialog dialog;
    dialog.Title = QStringLiteral("画像ファイルをを選択してください");
    dialog.FileNameLabel = QStringLiteral("画像のファイル名:");
    dialog.OkButtonLabel = QStringLiteral("開く");

    QStringList filters;
    QString selectedFilter, title, nameLabel, acceptLabel, directory;
    // Starts at a mode other than the expected one, so the last check fails if the dialog was
    // never inspected.
    QFileDialog::FileMode mode = QFileDialog::AnyFile;
    ModalAnswerer answerer([&](QWidget* modal) {
        // Null when another kind of dialog has come up. Nothing is recorded then, and the
        // comparisons after the call fail.
        auto* box = qobject_cast<QFileDialog*>(modal);
        if (box) {
            filters = box->nameFilters();
            selectedFilter = box->selectedNameFilter();
            title = box->windowTitle();
            nameLabel = box->labelText(QFileDialog::FileName);
            acceptLabel = box->labelText(QFileDialog::Accept);
            directory = box->directory().absolutePath();
            mode = box->fileMode();
        }
        // Done in every case, because ChooseImageFiles does not return while the dialog is open.
        modal->close();
    });
    // Closing the dialog counts as a cancel, hence the negation.
    QVERIFY(!ChooseImageFiles(dialog, m_root + QStringLiteral("/B")));

    QCOMPARE(filters.size(), 10);
    // The name is followed by the patterns in parentheses, with the semicolons turned into spaces:
    // PNG with *.png* becomes "PNG (*.png*)".
    QCOMPARE(filters.first(), QStringLiteral("画像ファイル (*.bmp *.dib *.jp* *.gif *.png *.webp "
                                             "*.ICO *.TIF* *.heic *.heif)"));
    QCOMPARE(filters.at(2), QStringLiteral("PNG (*.png*)"));
    QCOMPARE(filters.last(), QStringLiteral("全 (*.*)"));
    QCOMPARE(selectedFilter, filters.first());
    QCOMPARE(title, dialog.Title);
    QCOMPARE(nameLabel, dialog.FileNameLabel);
    QCOMPARE(acceptLabel, dialog.OkButtonLabel);
    QCOMPARE(directory, m_root + QStringLiteral("/B"));
    QCOMPARE(mode, QFileDialog::ExistingFiles);
}

void TestChoosers::qtFolderDialogConfirmsAFolder() {
    QString title, directory;
    bool dirsOnly = false;
    // Differs from the folder the dialog opens on, so the result can only have come from the
    // dialog.
    const QString target = m_root + QStringLiteral("/B");
    ModalAnswerer answerer([&](QWidget* modal) {
        auto* box = qobject_cast<QFileDialog*>(modal);
        if (!box) {
            modal->close();
            return;
        }
        title = box->windowTitle();
        directory = box->directory().absolutePath();
        dirsOnly = box->fileMode() == QFileDialog::Directory;
        // With nothing typed in, a folder dialog confirms the folder it shows.
        box->setDirectory(target);
        // QFileDialog declares accept as protected, while in QDialog it is public. The call is
        // virtual, so it still runs the file dialog's own version.
        static_cast<QDialog*>(box)->accept();
    });
    const TFolderChoice result = ChooseFolder(QStringLiteral("作業フォルダ"), m_root + "/A");
    QCOMPARE(title, QStringLiteral("作業フォルダ"));
    QCOMPARE(directory, m_root + QStringLiteral("/A"));
    QVERIFY(dirsOnly);
    QCOMPARE(result, (TFolderChoice{target, true}));
}

// The font chooser offers the four styles the settings store for every face,
// one drawn from a single regular file too, and gives back what the user
// picked; left untouched, the style it was opened on. Picked with the
// pointer, as a user picks.
void TestChoosers::fontChooserOffersEveryStyle_data() {
    QTest::addColumn<int>("opened");   // the FontStyle the chooser opens on
    QTest::addColumn<QString>("pick"); // the style clicked; empty: none
    QTest::addColumn<int>("chosen");   // the FontStyle given back
    // The numbers add up from 1 for italic and 2 for bold: 0 is regular and 3 is both. The row
    // opens on 3, clicks the regular style and expects 0.
    QTest::newRow("regular for bold italic") << 3 << "標準" << 0;
    QTest::newRow("italic for regular") << 0 << "斜体" << 1;
    QTest::newRow("bold for regular") << 0 << "太字" << 2;
    QTest::newRow("bold italic for italic") << 1 << "太字 斜体" << 3;
    QTest::newRow("untouched bold italic") << 3 << "" << 3;
    QTest::newRow("untouched bold") << 2 << "" << 2;
    QTest::newRow("untouched regular") << 0 << "" << 0;
}

void TestChoosers::fontChooserOffersEveryStyle() {
    QFETCH(int, opened);
    QFETCH(QString, pick);
    QFETCH(int, chosen);
    // A face whose files hold one style, as the faces that draw the default face.
    QString family;
    // Takes the first family that has a single style, scales smoothly, is not private to the
    // system and resolves to itself. Without the last condition another font could stand in for
    // it, and the name would not match later.
    for (const QString& candidate : QFontDatabase::families())
        if (QFontDatabase::styles(candidate).size() == 1 &&
            QFontDatabase::isSmoothlyScalable(candidate) &&
            !QFontDatabase::isPrivateFamily(candidate) &&
            QFontInfo(QFont(candidate)).family() == candidate) {
            family = candidate;
            break;
        }
    if (family.isEmpty())
        QSKIP("no scalable face of one style on this machine");
    QVERIFY(SetChoosers(nullptr) == nullptr);

    QString openedFace;
    // No style has this number, so a dialog that was never inspected can't pass for one opened on
    // a valid style.
    int openedStyle = -1;
    bool sampleBold = false, sampleItalic = false;
    ModalAnswerer answerer([&](QWidget* modal) {
        // The lists and the sample are found by object name, so renaming them in the dialog breaks
        // this test. If one is missing, the dialog is only closed and the call reports no choice.
        auto* faces = modal->findChild<QListWidget*>(QStringLiteral("faces"));
        auto* styles = modal->findChild<QListWidget*>(QStringLiteral("styles"));
        auto* sizes = modal->findChild<QListWidget*>(QStringLiteral("sizes"));
        auto* sample = modal->findChild<QLabel*>(QStringLiteral("sample"));
        auto* buttons = modal->findChild<QDialogButtonBox*>();
        if (faces && styles && sizes && sample && buttons) {
            openedFace = faces->currentItem() ? faces->currentItem()->text() : QString();
            // Read before anything is clicked. The row number is compared with the style number,
            // so the list must keep the order regular, italic, bold, bold italic.
            openedStyle = styles->currentRow();
            if (!pick.isEmpty())
                clickListItem(styles, pick);
            clickListItem(sizes, QStringLiteral("24"));
            for (QCheckBox* box : modal->findChildren<QCheckBox*>())
                if (box->text().startsWith(QStringLiteral("下線"))) {
                    // A click counts only on the box's indicator or text, and the middle of a wide
                    // widget may be neither. The style is therefore asked where the indicator
                    // lies.
                    QStyleOptionButton option;
                    option.initFrom(box);
                    QTest::mouseClick(
                        box, Qt::LeftButton, {},
                        box->style()
                            ->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box)
                            .center());
                }
            // Read after the clicks but before OK, while the dialog is still there.
            sampleBold = sample->font().bold();
            sampleItalic = sample->font().italic();
            for (QAbstractButton* b : buttons->buttons())
                if (b->text() == QStringLiteral("OK"))
                    QTest::mouseClick(b, Qt::LeftButton);
        }
        // True when OK was not found or did not close the dialog; the blocked call would otherwise
        // never return.
        if (modal->isVisible())
            modal->close();
    });
    // Size 9 and no underline differ from what is picked, so both must come from the clicks, while
    // the colour must come back as it went in.
    QFont start(family, 9);
    ApplyFontStyle(start, opened);
    TFontChoice choice{start, QColor(0x80, 0x10, 0x20)};
    QVERIFY(ChooseFontAndColor(choice));
    QCOMPARE(openedFace, family);
    QCOMPARE(openedStyle, opened);
    QCOMPARE(choice.Font.family(), family);
    QCOMPARE(choice.Font.pointSize(), 24);
    QCOMPARE(FontStyleOf(choice.Font), chosen);
    QVERIFY(choice.Font.underline());
    QCOMPARE(choice.Color, QColor(0x80, 0x10, 0x20));
    // The sample shows the style given back.
    QCOMPARE(sampleBold, choice.Font.bold());
    QCOMPARE(sampleItalic, choice.Font.italic());
}

void TestChoosers::collectDropped_data() {
    // Paths are relative to the fixture folder unless they start with '/'.
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<QStringList>("dropped");
    // 0 collects files, 1 collects folders, and any other number adds nothing.
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("clear");
    QTest::addColumn<QStringList>("after");
    using L = QStringList;

    QTest::newRow("files of any kind") << L{} << L{"A/x.jpg", "A/notes.txt", "B/z.gif"} << 0
                                       << false << L{"A/x.jpg", "A/notes.txt", "B/z.gif"};
    QTest::newRow("file mode skips folders")
        << L{} << L{"A/sub", "A", "B/z.gif"} << 0 << false << L{"B/z.gif"};
    QTest::newRow("missing paths skipped")
        << L{} << L{"A/missing.jpg", "A/x.jpg", "nowhere"} << 0 << false << L{"A/x.jpg"};
    // The listed file is not added twice, and the other spelling goes behind it.
    QTest::newRow("a name in other letter case is another file")
        << L{"A/x.jpg"} << L{"A/X.JPG", "A/x.jpg"} << 0 << false << L{"A/x.jpg", "A/X.JPG"};
    QTest::newRow("same path twice in one drop")
        << L{} << L{"A/y.png", "A/y.png"} << 0 << false << L{"A/y.png"};
    // In folder mode a file stands for the folder it lies in, so three files from A give A once.
    QTest::newRow("three files from one folder")
        << L{} << L{"A/x.jpg", "A/y.png", "A/notes.txt"} << 1 << false << L{"A"};
    QTest::newRow("folder then a file in it") << L{} << L{"A", "A/x.jpg"} << 1 << false << L{"A"};
    QTest::newRow("file then its folder") << L{} << L{"A/x.jpg", "A"} << 1 << false << L{"A"};
    QTest::newRow("folder with trailing slash")
        << L{} << L{"A/", "A/y.png"} << 1 << false << L{"A"};
    // A path that doesn't exist is skipped; it does not stand for its parent folder.
    QTest::newRow("folders and files' folders")
        << L{} << L{"A/sub", "B/z.gif", "nowhere"} << 1 << false << L{"A/sub", "B"};
    QTest::newRow("a folder in other letter case is another folder")
        << L{"a"} << L{"A/x.jpg", "A"} << 1 << false << L{"a", "A"};
    QTest::newRow("clear empties first")
        << L{"/old/one.jpg"} << L{"B/z.gif"} << 0 << true << L{"B/z.gif"};
    // The list is emptied even when nothing from the drop can be used.
    QTest::newRow("clear with nothing usable")
        << L{"/old/one.jpg"} << L{"nowhere"} << 0 << true << L{};
    QTest::newRow("no clear keeps the list")
        << L{"/old/one.jpg"} << L{"B/z.gif"} << 0 << false << L{"/old/one.jpg", "B/z.gif"};
    QTest::newRow("empty drop") << L{"/old/one.jpg", "/old/two.jpg"} << L{} << 0 << false
                                << L{"/old/one.jpg", "/old/two.jpg"};
    QTest::newRow("unknown mode adds nothing")
        << L{"/old/one.jpg"} << L{"A/x.jpg", "A"} << 2 << false << L{"/old/one.jpg"};
    QTest::newRow("link to a file kept as the link")
        << L{} << L{"link_x"} << 0 << false << L{"link_x"};
    QTest::newRow("link to a folder is no file") << L{} << L{"link_A"} << 0 << false << L{};
    QTest::newRow("link to a folder is a folder")
        << L{} << L{"link_A"} << 1 << false << L{"link_A"};
    QTest::newRow("broken link, file mode") << L{} << L{"broken"} << 0 << false << L{};
    QTest::newRow("broken link, folder mode") << L{} << L{"broken"} << 1 << false << L{};
}

void TestChoosers::collectDropped() {
    QFETCH(QStringList, before);
    QFETCH(QStringList, dropped);
    QFETCH(int, mode);
    QFETCH(bool, clear);
    QFETCH(QStringList, after);
    const auto at = [this](QStringList paths) {
        for (QString& p : paths)
            if (!p.startsWith(QLatin1Char('/')))
                p = m_root + QLatin1Char('/') + p;
        return paths;
    };

    QStringList list = at(before);
    // The number returned is the length of the whole list, not of what was added: one old entry
    // and one new file without clearing give 2.
    const int count = CollectDroppedFiles(at(dropped), list, mode, clear);
    QCOMPARE(list, at(after));
    QCOMPARE(count, int(list.size()));
}

void TestChoosers::longPathArrivesWhole_data() {
    QTest::addColumn<int>("mode");
    QTest::newRow("files") << int(dmFiles);
    QTest::newRow("folders") << int(dmFolders);
}

void TestChoosers::longPathArrivesWhole() {
    QFETCH(int, mode);
    // For folders the expected path ends before the last separator, which takes off the file
    // name's 28 characters and still leaves at least 380.
    const QString expected =
        mode == dmFiles ? m_longFile : m_longFile.left(m_longFile.lastIndexOf(QLatin1Char('/')));
    QVERIFY(expected.size() > 300);

    QStringList fromPaths;
    QCOMPARE(CollectDroppedFiles(QStringList{m_longFile}, fromPaths, mode, false), 1);
    QCOMPARE(fromPaths, QStringList{expected});

    // A second list for the overload that takes addresses, so that the entry from the first call
    // can't hide a missing one.
    QStringList fromUrls;
    QCOMPARE(
        CollectDroppedFiles(QList<QUrl>{QUrl::fromLocalFile(m_longFile)}, fromUrls, mode, true), 1);
    QCOMPARE(fromUrls, QStringList{expected});
}

void TestChoosers::dropFromMimeData() {
    QMimeData data;
    // The middle address is not a local file and must be skipped, although its path ends like that
    // of a file in the tree.
    data.setUrls({QUrl::fromLocalFile(m_root + QStringLiteral("/A/y.png")),
                  QUrl(QStringLiteral("https://example.org/B/z.gif")),
                  QUrl::fromLocalFile(m_root + QStringLiteral("/B/z.gif"))});
    QStringList list{QStringLiteral("/kept.jpg")};
    // One kept entry and two local files make 3.
    QCOMPARE(CollectDroppedFiles(data, list, dmFiles, false), 3);
    QCOMPARE(list, (QStringList{QStringLiteral("/kept.jpg"), m_root + QStringLiteral("/A/y.png"),
                                m_root + QStringLiteral("/B/z.gif")}));

    // Plain text holding a valid path is no drop of files. Since clearing is asked for, the list
    // still ends up empty.
    QMimeData text;
    text.setText(m_root + QStringLiteral("/A/y.png"));
    QCOMPARE(CollectDroppedFiles(text, list, dmFiles, true), 0);
    QVERIFY(list.isEmpty());
}

// Supplies main with an application object. The moc file is included below because the class with
// Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(TestChoosers)
#include "tst_choosers.moc"
