#pragma once

// The About window: empty, modal, freed each time it is closed.

#include "gui/form.h"

namespace Ui {
class TfrmSobre;
}

class TfrmSobre : public gui::Form
{
    Q_OBJECT
public:
    explicit TfrmSobre(QWidget* parent = nullptr);
    ~TfrmSobre() override;

protected:
    void FormClose(gui::CloseAction& CloseAction) override;
    void showEvent(QShowEvent* event) override;

private:
    Ui::TfrmSobre* ui;
};

extern TfrmSobre* frmSobre;
