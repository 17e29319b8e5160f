/*
 * Runs the program's file, folder and font choosers. ChooseImageFiles, ChooseFolder and
 * ChooseFontAndColor prepare a request and pass it to whatever CurrentChoosers returns: the object
 * set by SetChoosers, or else the Qt dialogs of QtChoosers. Results come back through the caller's
 * arguments, which QtChoosers writes only after the user confirmed. The font chooser is the dialog
 * class defined here, whose choice() serves both the live sample and the final result.
 */
#include "app/Choosers.h"

#include "platform/Paths.h"
#include "settings/SettingsStore.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Null while the real dialogs are in use. It is read anew for each chooser, so a change takes
// effect with the next one.
Choosers* g_override = nullptr;

// Qt writes a type as "name (pattern pattern ...)".
QString NameFilterOf(const TFileTypeItem& type) {
    // "BMP" with "*.bmp;*.dib" becomes "BMP (*.bmp *.dib)". Empty parts are skipped, so a stray
    // semicolon adds no blank pattern.
    return type.DisplayName + QStringLiteral(" (") +
           type.FileMask.split(QLatin1Char(';'), Qt::SkipEmptyParts).join(QLatin1Char(' ')) +
           QLatin1Char(')');
}

// The font chooser. Qt's font dialog offers only the styles a face's files
// hold: a face drawn from one regular file (the IPA faces, which draw the
// default face) could then be neither bold nor italic, and choosing its one
// style gave back whatever style the settings held. Here every face offers
// the four styles the settings store, which Qt draws for any face, and the
// colour sits beside them, so one OK takes both.
class TFontColorDialog : public QDialog {
public:
    // Every control gets its starting value before the signals are connected near the end, so
    // filling them triggers no handler while later controls are still null. The closing ShowSample
    // then paints the first sample.
    TFontColorDialog(QWidget* owner, const TFontChoice& start)
        : QDialog(owner)
        , m_start(start.Font)
        , m_color(start.Color) {
        setWindowTitle(QStringLiteral("フォント"));

        m_faces = new QListWidget(this);
        m_faces->setObjectName(QStringLiteral("faces"));
        for (const QString& family : QFontDatabase::families())
            if (!QFontDatabase::isPrivateFamily(family))
                m_faces->addItem(family);
        // A face that is not installed here (a Windows face name such as
        // "ＭＳ ゴシック") is not in the list: the face that really draws in
        // its place is chosen instead.
        m_shownFamily = QFontInfo(start.Font).family();
        // The loop runs on after a match, so of several entries for the same face from different
        // foundries the last is selected. Without a match no row is set, and choice() keeps the
        // starting family as long as none is current.
        for (int row = 0; row < m_faces->count(); ++row)
            if (SameFace(m_faces->item(row)->text(), m_shownFamily))
                m_faces->setCurrentRow(row);

        m_styles = new QListWidget(this);
        m_styles->setObjectName(QStringLiteral("styles"));
        // In the order of the settings' numbers: 1 italic, 2 bold, 3 both.
        for (const char* style : {"標準", "斜体", "太字", "太字 斜体"})
            m_styles->addItem(QString::fromUtf8(style));
        // The style number is used directly as the row, and choice() hands the row back as the
        // style number, so the order of the entries above must not change.
        m_styles->setCurrentRow(FontStyleOf(start.Font));

        m_size = new QSpinBox(this);
        m_size->setObjectName(QStringLiteral("size"));
        m_size->setRange(1, 999);
        // QFontInfo reports the size really used, also for a font set in pixels, where
        // QFont::pointSize() would give -1. The maximum keeps the value inside the spin box's
        // range.
        m_size->setValue(std::max(1, QFontInfo(start.Font).pointSize()));
        m_sizes = new QListWidget(this);
        m_sizes->setObjectName(QStringLiteral("sizes"));
        for (int points : QFontDatabase::standardSizes())
            m_sizes->addItem(QString::number(points));
        SelectSize(m_size->value());

        m_underline = new QCheckBox(QStringLiteral("下線(&U)"), this);
        m_underline->setChecked(start.Font.underline());
        m_strikeOut = new QCheckBox(QStringLiteral("取り消し線(&K)"), this);
        m_strikeOut->setChecked(start.Font.strikeOut());
        auto* colorButton = new QPushButton(QStringLiteral("色(&C)..."), this);
        m_swatch = new QLabel(this);
        m_swatch->setFixedSize(48, 20);
        m_sample = new QLabel(QStringLiteral("Aa あア亜"), this);
        m_sample->setObjectName(QStringLiteral("sample"));
        m_sample->setAlignment(Qt::AlignCenter);
        m_sample->setMinimumSize(240, 64);

        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
        buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("OK"));
        buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("キャンセル"));
        connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
        connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

        // Stacks a title, an optional control and a list. The size column alone passes a control,
        // its spin box, so that sizes missing from the list can be typed. The numbers given to
        // addLayout share the width 3:2:1.
        const auto column = [this](const QString& title, QWidget* top, QWidget* list) {
            auto* box = new QVBoxLayout;
            box->addWidget(new QLabel(title, this));
            if (top)
                box->addWidget(top);
            box->addWidget(list);
            return box;
        };
        auto* lists = new QHBoxLayout;
        lists->addLayout(column(QStringLiteral("フォント名"), nullptr, m_faces), 3);
        lists->addLayout(column(QStringLiteral("スタイル"), nullptr, m_styles), 2);
        lists->addLayout(column(QStringLiteral("サイズ"), m_size, m_sizes), 1);
        auto* effects = new QGroupBox(QStringLiteral("文字飾り"), this);
        auto* effectsRows = new QVBoxLayout(effects);
        effectsRows->addWidget(m_strikeOut);
        effectsRows->addWidget(m_underline);
        auto* colorRow = new QHBoxLayout;
        colorRow->addWidget(colorButton);
        colorRow->addWidget(m_swatch);
        colorRow->addStretch();
        effectsRows->addLayout(colorRow);
        auto* sample = new QGroupBox(QStringLiteral("サンプル"), this);
        (new QVBoxLayout(sample))->addWidget(m_sample);
        auto* lower = new QHBoxLayout;
        lower->addWidget(effects);
        lower->addWidget(sample, 1);
        auto* layout = new QVBoxLayout(this);
        layout->addLayout(lists);
        layout->addLayout(lower);
        layout->addWidget(buttons);

        connect(m_faces, &QListWidget::currentRowChanged, this, [this] { ShowSample(); });
        connect(m_styles, &QListWidget::currentRowChanged, this, [this] { ShowSample(); });
        // Picking a listed size only sets the spin box, which holds the valid size; its
        // valueChanged handler below then updates the list and the sample.
        connect(m_sizes, &QListWidget::currentTextChanged, this,
                [this](const QString& points) { m_size->setValue(points.toInt()); });
        connect(m_size, &QSpinBox::valueChanged, this, [this](int points) {
            SelectSize(points);
            ShowSample();
        });
        connect(m_underline, &QCheckBox::toggled, this, [this] { ShowSample(); });
        connect(m_strikeOut, &QCheckBox::toggled, this, [this] { ShowSample(); });
        connect(colorButton, &QPushButton::clicked, this, [this] {
            const QColor picked = QColorDialog::getColor(m_color, this, QStringLiteral("色"));
            // A cancelled colour dialog returns an invalid colour, and the present one stays.
            if (picked.isValid()) {
                m_color = picked;
                ShowSample();
            }
        });
        ShowSample();
    }

    // Left on the face that stood in for the start face, the face keeps the
    // name the settings had, so a Windows face name survives a round trip.
    TFontChoice choice() const {
        // Starts from a copy of the original font, so attributes this dialog does not offer are
        // kept.
        QFont font = m_start;
        const QListWidgetItem* face = m_faces->currentItem();
        if (face && !SameFace(face->text(), m_shownFamily))
            font.setFamily(FaceOf(face->text()));
        font.setPointSize(m_size->value());
        ApplyFontStyle(font, m_styles->currentRow());
        font.setUnderline(m_underline->isChecked());
        font.setStrikeOut(m_strikeOut->isChecked());
        return {font, m_color};
    }

private:
    // The face without the foundry a list of faces may add ("Nimbus Sans [urw]").
    static QString FaceOf(QString family) {
        // Matches one bracketed part at the very end only: "Nimbus Sans [urw]" becomes "Nimbus
        // Sans". Static, so the pattern is compiled once.
        static const QRegularExpression foundry(QStringLiteral("\\s*\\[[^\\]]*\\]$"));
        return family.remove(foundry);
    }
    // Ignores case and foundry. Entries that differ only in foundry count as one face, so moving
    // between them does not make choice() replace the starting name.
    static bool SameFace(const QString& a, const QString& b) {
        return FaceOf(a).compare(FaceOf(b), Qt::CaseInsensitive) == 0;
    }

    void SelectSize(int points) {
        const QList<QListWidgetItem*> listed =
            m_sizes->findItems(QString::number(points), Qt::MatchExactly);
        // Without the blocker, clearing the row for an unlisted size such as 13 would send an
        // empty text; toInt() makes that 0, and the spin box would jump to its minimum of 1. Only
        // the list's own signals are held back, so its selection still updates on screen.
        QSignalBlocker quiet(m_sizes);
        if (listed.isEmpty())
            m_sizes->setCurrentRow(-1);
        else
            m_sizes->setCurrentItem(listed.first());
    }

    // Takes its font from choice(), so the sample shows what OK would return at this moment.
    void ShowSample() {
        m_sample->setFont(choice().Font);
        QPalette colors = m_sample->palette();
        colors.setColor(QPalette::WindowText, m_color);
        m_sample->setPalette(colors);
        m_swatch->setStyleSheet(
            QStringLiteral("background-color: %1; border: 1px solid gray;").arg(m_color.name()));
    }

    QFont m_start;
    // The family that draws the starting font here, which may differ from the name m_start asks
    // for. choice() compares against it to tell whether the user picked another face.
    QString m_shownFamily;
    QColor m_color;
    QListWidget* m_faces = nullptr;
    QListWidget* m_styles = nullptr;
    QSpinBox* m_size = nullptr;
    QListWidget* m_sizes = nullptr;
    QCheckBox* m_underline = nullptr;
    QCheckBox* m_strikeOut = nullptr;
    QLabel* m_swatch = nullptr;
    QLabel* m_sample = nullptr;
};

} // namespace

bool QtChoosers::RunFileOpen(TFileOpenDialog& dialog) {
    QFileDialog box(dialog.Owner, dialog.Title);
    // Qt's own dialog: the platform's would drop the caller's labels, and
    // its type patterns must match letters of either case.
    box.setOption(QFileDialog::DontUseNativeDialog);
    box.setAcceptMode(QFileDialog::AcceptOpen);
    // Both modes accept existing files only.
    box.setFileMode(dialog.AllowMultiSelect ? QFileDialog::ExistingFiles
                                            : QFileDialog::ExistingFile);
    if (!dialog.FileNameLabel.isEmpty())
        box.setLabelText(QFileDialog::FileName, dialog.FileNameLabel);
    // An empty label leaves Qt's own text on the button; the same holds for the file name label
    // above.
    if (!dialog.OkButtonLabel.isEmpty())
        box.setLabelText(QFileDialog::Accept, dialog.OkButtonLabel);
    QStringList filters;
    for (const TFileTypeItem& type : dialog.FileTypes)
        filters.append(NameFilterOf(type));
    if (!filters.isEmpty()) {
        box.setNameFilters(filters);
        // The filters stand in the order of FileTypes, so the index fits both. An index out of
        // range selects the first filter.
        box.selectNameFilter(filters.value(dialog.FileTypeIndex, filters.first()));
    }
    // A default naming a file opens its folder with the file selected.
    // With none, the folder the program was started in, which the program
    // itself has left.
    const QFileInfo start(dialog.DefaultFolder);
    // For a file "/a/b.png" the dialog opens "/a" with b.png selected. A default that no longer
    // exists is treated like an empty one.
    if (!dialog.DefaultFolder.isEmpty() && start.exists()) {
        if (start.isDir()) {
            box.setDirectory(start.absoluteFilePath());
        } else {
            box.setDirectory(start.absolutePath());
            box.selectFile(start.absoluteFilePath());
        }
    } else {
        box.setDirectory(startFolder());
    }
    if (box.exec() != QDialog::Accepted)
        return false;
    dialog.Files = box.selectedFiles();
    return true;
}

bool QtChoosers::BrowseForFolder(QWidget* owner, const QString& caption, const QString& preselected,
                                 QString& folder) {
    QFileDialog box(owner, caption);
    box.setOption(QFileDialog::DontUseNativeDialog);
    box.setFileMode(QFileDialog::Directory);
    box.setOption(QFileDialog::ShowDirsOnly);
    // A folder given here is not checked for existence; ChooseFolder does that before it calls.
    box.setDirectory(preselected.isEmpty() ? startFolder() : preselected);
    if (box.exec() != QDialog::Accepted)
        return false;
    const QStringList chosen = box.selectedFiles();
    // A confirmation without a selection counts as a cancel and leaves the caller's folder as it
    // was.
    if (chosen.isEmpty())
        return false;
    folder = chosen.first();
    return true;
}

bool QtChoosers::ChooseFont(QWidget* owner, TFontChoice& choice) {
    TFontColorDialog box(owner, choice);
    if (box.exec() != QDialog::Accepted)
        return false;
    // Written only after OK, so a cancel keeps the caller's font and colour.
    choice = box.choice();
    return true;
}

Choosers& CurrentChoosers() {
    // Created on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static QtChoosers real;
    return g_override ? *g_override : real;
}

Choosers* SetChoosers(Choosers* choosers) {
    Choosers* previous = g_override;
    g_override = choosers;
    return previous;
}

// The first entry gathers the patterns of the image types and is the one ChooseImageFiles
// preselects. A new type therefore needs its pattern there as well as an entry of its own. "*.jp*"
// covers jpg and jpeg, "*.tif*" both tif and tiff.
QList<TFileTypeItem> ImageFileTypes() {
    return {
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
}

bool ChooseImageFiles(TFileOpenDialog& dialog, const QString& defaultFolder) {
    // These four fields are overwritten whatever the caller put there; owner, title and labels
    // pass through untouched.
    dialog.AllowMultiSelect = true;
    dialog.DefaultFolder = defaultFolder;
    dialog.FileTypes = ImageFileTypes();
    dialog.FileTypeIndex = 0;
    return CurrentChoosers().RunFileOpen(dialog);
}

TFolderChoice ChooseFolder(const QString& caption, const QString& initialFolder, QWidget* owner) {
    TFolderChoice result;
    // A folder that is gone becomes empty here, so the real browser opens in the start folder and
    // a cancel returns an empty Folder with Confirmed false.
    result.Folder = QFileInfo(initialFolder).isDir() ? initialFolder : QString();
    // Received apart from the result, so a chooser that writes it and then reports a cancel cannot
    // change Folder.
    QString chosen;
    if (CurrentChoosers().BrowseForFolder(owner, caption, result.Folder, chosen)) {
        result.Folder = chosen;
        result.Confirmed = true;
    }
    return result;
}

bool ChooseFontAndColor(TFontChoice& choice, QWidget* owner) {
    return CurrentChoosers().ChooseFont(owner, choice);
}
