/*
 * Builds a dialog with just OK and Cancel, wired to accept() and reject(), so the dialog's result
 * code tells the caller which button closed it.
 */
#include "settings/ImgSET1.h"

#include "settings/SettingsStore.h"

#include <QDialogButtonBox>
#include <QVBoxLayout>

TImgParaSetDlg1::TImgParaSetDlg1(QWidget* owner) : QDialog(owner) {
    IniPath = BuildIniPath();
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(buttons);
}
