#pragma once

#include <QDialog>

// The settings dialog. Its pages arrive with the settings-dialog work; for now
// it offers OK and Cancel, either of which closes it.
class TImgParaSetDlg1 : public QDialog {
    Q_OBJECT

public:
    explicit TImgParaSetDlg1(QWidget* owner = nullptr);
};
