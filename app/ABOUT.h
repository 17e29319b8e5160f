#pragma once

#include <QDialog>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>

class QFrame;
class QLabel;
class QPushButton;

// The name of the version value that `index` stands for: 0 CompanyName,
// 1 FileDescription, 2 FileVersion, 3 InternalName, 4 LegalCopyright,
// 5 OriginalFilename, 7 ProductName, 8 Comments, 9 LegalTrademarks,
// 10 PrivateBuild, 11 SpecialBuild, anything else ProductVersion.
QString VersionValueName(int index);

// A value of the program's own version information (translation 041103a4);
// empty when it cannot be read.
QString ReadVersionValue(int index);

// Opens a web address in the user's browser; the outcome is not examined.
using UrlOpener = std::function<void(const QUrl&)>;
// Puts `opener` in place of the desktop's browser and returns the previous
// one; an empty function restores the desktop's.
UrlOpener SetUrlOpener(UrlOpener opener);

// The About box: version, product name, rights notice and web address of the
// program; a double-click on the address opens it.
class TAboutBox : public QDialog {
public:
    explicit TAboutBox(QWidget* owner = nullptr);

    QFrame* Panel1 = nullptr;
    QLabel* ProgramIcon = nullptr;
    QLabel* EdFileDescription = nullptr;
    QLabel* ProductName = nullptr;
    QLabel* Version = nullptr;
    QLabel* Copyright = nullptr;
    QLabel* Comments = nullptr;
    QPushButton* OKButton = nullptr;

    void ProgramIconClick();
    void CommentsDblClick();

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;
    void showEvent(QShowEvent* e) override;
};

// The About box most recently created by whoever shows one.
extern QPointer<TAboutBox> AboutBox;

// Creates an About box owned by `owner`, shows it modally and frees it when
// it closes.
void ShowAboutBox(QWidget* owner);
