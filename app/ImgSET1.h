#pragma once

#include "settings/MusicFiles.h"

#include <QCheckBox>
#include <QDialog>
#include <QFont>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QToolButton>

class FilesBeforeSave;
class RadioGroup;
class TFrmImageDisp;
class TrackBar;
class QFrame;
class QGroupBox;

// Where the dialog learns how many sound outputs there are; tests fix the counts.
SoundDeviceCounts CountSoundDevices();
void SetSoundDeviceCountsForTesting(const SoundDeviceCounts* counts);

// The settings dialog: which pictures (files or folders), the working folder,
// the display, the effects, the music; OK writes the settings file and the
// three list files.
class TImgParaSetDlg1 : public QDialog {
    Q_OBJECT

public:
    explicit TImgParaSetDlg1(QWidget* owner = nullptr);
    ~TImgParaSetDlg1() override;

    // Pages.
    QTabWidget* PageControl1 = nullptr;
    QWidget* TabSheet_ImgSet = nullptr;
    QWidget* TabSheet_SelImg = nullptr;
    QWidget* TabSheet_SelBGM = nullptr;
    QTabWidget* PageControl2 = nullptr;
    QWidget* TabSheet4 = nullptr;
    QWidget* TabSheet5 = nullptr;
    // Picture selection.
    QFrame* Panel1 = nullptr;
    RadioGroup* RGhHowtosel = nullptr;
    QListWidget* LBImageList = nullptr;
    QListWidget* LBFolderList = nullptr;
    QPushButton* BTRef = nullptr;
    QPushButton* BTDelete = nullptr;
    QPushButton* BtAllDel = nullptr;
    QPushButton* BtUp = nullptr;
    QPushButton* BtDoun = nullptr;
    QCheckBox* CBImgSort = nullptr;
    QLabel* Label5 = nullptr;
    QLineEdit* EdFolder = nullptr;
    QToolButton* SBSelFolder = nullptr;
    // Display details.
    QGroupBox* GroupBox1 = nullptr;
    QSpinBox* EdTime1 = nullptr;
    RadioGroup* RGPostion = nullptr;
    QLabel* ST_Font = nullptr;
    QToolButton* SB_SetFont = nullptr;
    QCheckBox* CBDispFname = nullptr;
    QGroupBox* GroupBox5 = nullptr;
    QCheckBox* CB_DispSize = nullptr;
    QCheckBox* CB_FullPath = nullptr;
    QCheckBox* CB_NowTime = nullptr;
    QCheckBox* CBMouseCheck = nullptr;
    QCheckBox* CBKeyCheck = nullptr;
    // Photos the way up they were taken; beside the inner page tabs, where
    // it takes no place of another control.
    QCheckBox* CBAutoRotate = nullptr;
    QGroupBox* GroupBox4 = nullptr;
    RadioGroup* RGOrder = nullptr;
    RadioGroup* RBSort = nullptr;
    QCheckBox* CBKoujyun = nullptr;
    // Effects.
    RadioGroup* RGStartImage = nullptr;
    QGroupBox* GroupBox2 = nullptr;
    QCheckBox* EffectBoxes[13] = {};
    QToolButton* BTAllSelect = nullptr;
    QToolButton* BtAllErase = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* LbKouka1 = nullptr;
    TrackBar* TBKoukaRitu = nullptr;
    QLabel* Label4 = nullptr;
    QLabel* Label3 = nullptr;
    // Music.
    QFrame* Panel2 = nullptr;
    QGroupBox* GroupBox3 = nullptr;
    QCheckBox* CBUseBGM = nullptr;
    QCheckBox* CBBgmRandam = nullptr;
    QListWidget* LBBGM = nullptr;
    QPushButton* BtBGMRef = nullptr;
    QPushButton* BtBGMDel = nullptr;
    QPushButton* BtBGMAllDel = nullptr;
    QPushButton* BtBGMUp = nullptr;
    QPushButton* BtBGMDoun = nullptr;
    QCheckBox* CheckBox12 = nullptr;
    // Buttons.
    QFrame* Panel3 = nullptr;
    QPushButton* OKBtn = nullptr;
    QPushButton* CancelBtn = nullptr;
    QPushButton* BtAbout = nullptr;

    // Values without a control of their own.
    QString LastFolder;
    QString LastChosenFile;
    QPoint DropPoint;
    int DispImgSize = 0;
    int fUseRandTbl = 1;
    int speed = 125;
    // The picture preview, owned by the dialog, hidden until a double-click.
    TFrmImageDisp* Preview = nullptr;
    // The caption font as the sample shows it.
    QFont SampleFont;
    QColor SampleColor;

    QString ResolveWorkFolder();
    void ApplyControlStates(const QString& folder);
    void LoadListFiles(const QString& folder);
    void SaveListFiles();
    void LoadSettingsIntoControls();
    // Writes the settings file from the controls; the reason when it could not.
    QString SaveControlsToSettings();
    // Files dropped at `pos` (dialog client coordinates).
    void HandleDroppedFiles(const QStringList& paths, QPoint pos);
    // The list the shared delete, clear and move buttons act on; null on other pages.
    QListWidget* ActiveList() const;

    void RGhHowtoselClick();
    void CBImgSortClick();
    void BTRefClick();
    void BTDeleteClick();
    void BtAllDelClick();
    void BtUpClick();
    void BtDounClick();
    void LBImageListDblClick();
    void SBSelFolderClick();
    void RGOrderClick();
    void CBKoujyunClick();
    void SB_SetFontClick();
    void TBKoukaRituChange();
    void BTAllSelectClick(bool select);
    void CBUseBGMClick();
    void CheckBox12Click();
    void BtBGMRefClick();
    void OKBtnClick();
    void CancelBtnClick();
    void BtAboutClick();

protected:
    void showEvent(QShowEvent* e) override;
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dragMoveEvent(QDragMoveEvent* e) override;
    void dropEvent(QDropEvent* e) override;

private:
    void BuildImagePage();
    void BuildDisplayPage();
    void BuildEffectsPage();
    void BuildMusicPage();
    void ShowSample();
    void MoveCurrent(int delta);
    // The working folder of the box; false, after telling the user, when it is
    // not an existing folder.
    bool CheckWorkFolder(QString* folder);
    // The three lists into the list files of `folder`, an existing folder;
    // the reason when one could not be written. Each file is remembered in
    // `before` (when given) before it is written.
    QString WriteListFiles(const QString& folder, FilesBeforeSave* before);
    // The working folder set by the folder button, a drop on its box or
    // typing: the lists it holds come on screen, and it is stored at once.
    // The folder button also brings back the stored settings.
    void WorkFolderChanged(bool revertControls);
    // The box's folder, typed, dropped or confirmed with OK, counts once it
    // names another existing folder than the one the lists come from.
    void FollowMovedWorkFolder();
    // Says which list files could not be read: their lists show empty.
    void TellUnreadListFiles();

    // List files that exist but could not be read when the lists were loaded,
    // with the reason: their lists show empty and are never written back.
    QHash<QString, QString> UnreadListFiles;
    // The folder whose list files the lists were last loaded from.
    QString ListsFolder;
    bool UnreadToldAtOpening = false;
};
