#pragma once

// The customer dialog: its boxes are bound to the current customer, its state
// is picked by name; "Salvar" posts the row, which is written through at once,
// and "Fechar" cancels it.

#include "gui/form.h"

#include <QScopedPointer>

namespace Ui {
class TfrmClienteEdicao;
}

class TfrmClienteEdicao : public gui::Form
{
    Q_OBJECT
public:
    explicit TfrmClienteEdicao(QWidget* parent = nullptr);
    ~TfrmClienteEdicao() override;

    void btnSalvarClick();
    void btnFecharClick();

protected:
    void FormCreate() override {}
    void FormClose(gui::CloseAction&) override {}

private:
    const QScopedPointer<Ui::TfrmClienteEdicao> m_ui;
};

extern TfrmClienteEdicao* frmClienteEdicao;
