#pragma once

#include <QColor>
#include <QFont>
#include <QList>
#include <QString>
#include <QStringList>

class QWidget;

// One entry of a file-open dialog's type list.
struct TFileTypeItem {
    QString DisplayName;
    QString FileMask; // patterns separated by ';', e.g. "*.bmp;*.dib"
    friend bool operator==(const TFileTypeItem&, const TFileTypeItem&) = default;
};

// A file-open dialog as its caller configures it before running it and reads
// it afterwards.
struct TFileOpenDialog {
    QWidget* Owner = nullptr;
    QString Title;
    QString FileNameLabel;
    QString OkButtonLabel;
    QString DefaultFolder; // empty: wherever the platform's dialog opens
    bool AllowMultiSelect = false;
    QList<TFileTypeItem> FileTypes;
    int FileTypeIndex = 0; // the type selected when the dialog opens
    QStringList Files;     // full paths, after a confirmed run
};

// A font as the font chooser offers it: face, size in points, style
// (bold, italic, underline, strike-out) and the colour of the text.
struct TFontChoice {
    QFont Font;
    QColor Color;
};

// Every chooser dialog of the program is reached through this object, so a
// test can answer them instead of a user.
class Choosers {
public:
    virtual ~Choosers() = default;

    // Runs `dialog` modally. True when the user confirmed; `dialog.Files`
    // then holds the chosen full paths.
    virtual bool RunFileOpen(TFileOpenDialog& dialog) = 0;
    // Runs the folder browser with `caption` as its instruction and
    // `preselected` chosen when not empty. True with `folder` set when the user
    // confirmed a folder.
    virtual bool BrowseForFolder(QWidget* owner, const QString& caption, const QString& preselected,
                                 QString& folder) = 0;
    // Runs the font dialog starting from `choice`; true with `choice` updated
    // when the user confirmed.
    virtual bool ChooseFont(QWidget* owner, TFontChoice& choice) = 0;
};

// The real dialogs: Qt's file dialog (for files and for folders) and a font
// dialog of our own, which offers regular, italic, bold and bold italic for
// every face and carries the colour beside them (Qt's font dialog offers only
// the styles a face's files hold, and no colour).
class QtChoosers : public Choosers {
public:
    bool RunFileOpen(TFileOpenDialog& dialog) override;
    bool BrowseForFolder(QWidget* owner, const QString& caption, const QString& preselected,
                         QString& folder) override;
    bool ChooseFont(QWidget* owner, TFontChoice& choice) override;
};

// The choosers in use: the real ones unless a test put its own in place.
Choosers& CurrentChoosers();
// Puts `choosers` in place (not owned; it must outlive its use) and returns
// the previous override, nullptr when the real ones were in use. nullptr
// restores the real ones.
Choosers* SetChoosers(Choosers* choosers);

// The image types the file chooser offers, in the order it lists them.
QList<TFileTypeItem> ImageFileTypes();

// Prepares `dialog` for choosing several image files from `defaultFolder`
// (also when that is empty) and runs it. The caller sets the title and the
// labels before and reads `dialog.Files` after a true result.
bool ChooseImageFiles(TFileOpenDialog& dialog, const QString& defaultFolder);

// The folder chooser's two results.
struct TFolderChoice {
    QString Folder;
    bool Confirmed = false;
    friend bool operator==(const TFolderChoice&, const TFolderChoice&) = default;
};

// Lets the user pick a folder, starting at `initialFolder` when it exists.
// Folder is the confirmed folder, or on cancel `initialFolder` when it
// exists and empty when it does not.
TFolderChoice ChooseFolder(const QString& caption, const QString& initialFolder,
                           QWidget* owner = nullptr);

// Lets the user pick a font and its colour starting from `choice`.
bool ChooseFontAndColor(TFontChoice& choice, QWidget* owner = nullptr);
