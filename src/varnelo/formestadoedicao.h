#pragma once

// The state dialog: its boxes are bound to the current state; "Salvar" posts
// the row, which is written through at once, and "Fechar" cancels it.

#include "gui/form.h"

#include <QScopedPointer>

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

protected:
    void FormClose(gui::CloseAction&) override {}

private:
    const QScopedPointer<Ui::TfrmEstadoEdicao> m_ui;
};

extern TfrmEstadoEdicao* frmEstadoEdicao;
