#include "app/Choosers.h"

#include "platform/Paths.h"

#include <QColorDialog>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDialog>
#include <QFontInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

namespace {

Choosers* g_override = nullptr;

// Qt writes a type as "name (pattern pattern ...)".
QString NameFilterOf(const TFileTypeItem& type) {
    return type.DisplayName + QStringLiteral(" (") +
           type.FileMask.split(QLatin1Char(';'), Qt::SkipEmptyParts).join(QLatin1Char(' ')) +
           QLatin1Char(')');
}

void ShowColor(QLabel& swatch, const QColor& color) {
    swatch.setStyleSheet(
        QStringLiteral("background-color: %1; border: 1px solid gray;").arg(color.name()));
}

// Qt's font dialog has no colour of its own; this one sets it beside a
// colour button inside a single dialog, so one OK takes both.
class TFontColorDialog : public QDialog {
public:
    TFontColorDialog(QWidget* owner, const TFontChoice& start)
        : QDialog(owner)
        , m_color(start.Color) {
        setWindowTitle(QStringLiteral("フォント"));
        // A face that is not installed here (a Windows face name such as
        // "ＭＳ ゴシック") is not in the dialog's list, which would then open on
        // some other face. Open it on the face that really draws in its place.
        m_shownFamily = QFontInfo(start.Font).family();
        QFont shown = start.Font;
        shown.setFamily(m_shownFamily);
        m_fonts = new QFontDialog(shown, this);
        m_fonts->setWindowFlags(Qt::Widget);
        m_fonts->setOptions(QFontDialog::NoButtons | QFontDialog::DontUseNativeDialog);
        m_start = start.Font;
        m_openedOn = m_fonts->currentFont();

        auto* colorButton = new QPushButton(QStringLiteral("色(&C)..."), this);
        m_swatch = new QLabel(this);
        m_swatch->setFixedSize(48, 20);
        ShowColor(*m_swatch, m_color);
        connect(colorButton, &QPushButton::clicked, this, [this] {
            const QColor picked = QColorDialog::getColor(m_color, this, QStringLiteral("色"));
            if (picked.isValid()) {
                m_color = picked;
                ShowColor(*m_swatch, m_color);
            }
        });

        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
        buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("OK"));
        buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("キャンセル"));
        connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
        connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

        auto* colorRow = new QHBoxLayout;
        colorRow->addWidget(colorButton);
        colorRow->addWidget(m_swatch);
        colorRow->addStretch();
        auto* layout = new QVBoxLayout(this);
        layout->addWidget(m_fonts);
        layout->addLayout(colorRow);
        layout->addWidget(buttons);
    }

    // Keeping the face that stood in for the start face keeps the name the
    // settings had, so a Windows face name survives a round trip here.
    TFontChoice choice() const {
        QFont font = m_fonts->currentFont();
        if (FaceOf(font.family()).compare(FaceOf(m_shownFamily), Qt::CaseInsensitive) == 0) {
            font.setFamily(m_start.family());
            // A face with no bold or italic of its own (the IPA faces) opens
            // on its regular style: left as it opened, the bold and italic
            // the settings asked for are kept, for the caption draws them.
            if (font.styleName() == m_openedOn.styleName() && font.bold() == m_openedOn.bold() &&
                font.italic() == m_openedOn.italic()) {
                font.setStyleName(QString());
                font.setBold(m_start.bold());
                font.setItalic(m_start.italic());
            }
        }
        return {font, m_color};
    }

private:
    QFont m_start;
    QFont m_openedOn;
    // The face without the foundry the dialog may add ("Nimbus Sans [urw]").
    static QString FaceOf(QString family) {
        static const QRegularExpression foundry(QStringLiteral("\\s*\\[[^\\]]*\\]$"));
        return family.remove(foundry);
    }

    QString m_shownFamily;
    QFontDialog* m_fonts = nullptr;
    QLabel* m_swatch = nullptr;
    QColor m_color;
};

} // namespace

bool QtChoosers::RunFileOpen(TFileOpenDialog& dialog) {
    QFileDialog box(dialog.Owner, dialog.Title);
    // Qt's own dialog: the platform's would drop the caller's labels, and
    // its type patterns must match letters of either case.
    box.setOption(QFileDialog::DontUseNativeDialog);
    box.setAcceptMode(QFileDialog::AcceptOpen);
    box.setFileMode(dialog.AllowMultiSelect ? QFileDialog::ExistingFiles
                                            : QFileDialog::ExistingFile);
    if (!dialog.FileNameLabel.isEmpty())
        box.setLabelText(QFileDialog::FileName, dialog.FileNameLabel);
    if (!dialog.OkButtonLabel.isEmpty())
        box.setLabelText(QFileDialog::Accept, dialog.OkButtonLabel);
    QStringList filters;
    for (const TFileTypeItem& type : dialog.FileTypes)
        filters.append(NameFilterOf(type));
    if (!filters.isEmpty()) {
        box.setNameFilters(filters);
        box.selectNameFilter(filters.value(dialog.FileTypeIndex, filters.first()));
    }
    // A default naming a file opens its folder with the file selected.
    // With none, the folder the program was started in, which the program
    // itself has left.
    const QFileInfo start(dialog.DefaultFolder);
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
    box.setDirectory(preselected.isEmpty() ? startFolder() : preselected);
    if (box.exec() != QDialog::Accepted)
        return false;
    const QStringList chosen = box.selectedFiles();
    if (chosen.isEmpty())
        return false;
    folder = chosen.first();
    return true;
}

bool QtChoosers::ChooseFont(QWidget* owner, TFontChoice& choice) {
    TFontColorDialog box(owner, choice);
    if (box.exec() != QDialog::Accepted)
        return false;
    choice = box.choice();
    return true;
}

Choosers& CurrentChoosers() {
    static QtChoosers real;
    return g_override ? *g_override : real;
}

Choosers* SetChoosers(Choosers* choosers) {
    Choosers* previous = g_override;
    g_override = choosers;
    return previous;
}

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
    dialog.AllowMultiSelect = true;
    dialog.DefaultFolder = defaultFolder;
    dialog.FileTypes = ImageFileTypes();
    dialog.FileTypeIndex = 0;
    return CurrentChoosers().RunFileOpen(dialog);
}

TFolderChoice ChooseFolder(const QString& caption, const QString& initialFolder, QWidget* owner) {
    TFolderChoice result;
    result.Folder = QFileInfo(initialFolder).isDir() ? initialFolder : QString();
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
