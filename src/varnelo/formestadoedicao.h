#pragma once

// The state dialog: its boxes are bound to the current state; "Salvar" posts
// the row, which is written through at once, and "Fechar" cancels it.

#include "gui/form.h"

namespace Ui {
class TfrmEstadoEdicao;
}

class TfrmEstadoEdicao : public gui::Form
{
    Q_OBJECT
public:
    explicit TfrmEstadoEdicao(QWidget* parent = nullptr);
    ~TfrmEstadoEdicao() override;

    void btnSalvarClick();
    void btnFecharClick();

    Ui::TfrmEstadoEdicao* ui;

protected:
    void FormClose(gui::CloseAction&) override {}
};

extern TfrmEstadoEdicao* frmEstadoEdicao;
