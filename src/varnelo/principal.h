#pragma once

// The main window: a multiple-document frame carrying the program's menu.

#include <QMainWindow>

namespace Ui {
class TfrmPrincipal;
}

class TfrmPrincipal : public QMainWindow
{
    Q_OBJECT
public:
    explicit TfrmPrincipal(QWidget* parent = nullptr);
    ~TfrmPrincipal() override;

private:
    Ui::TfrmPrincipal* ui;
};

extern TfrmPrincipal* frmPrincipal;
