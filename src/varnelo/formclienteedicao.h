#pragma once

// The customer dialog: its boxes are bound to the current customer, its state
// is picked by name; "Salvar" posts the row, which is written through at once,
// and "Fechar" cancels it. "Salvar e novo" saves as "Salvar" does and starts
// the next customer in the same place (município, C.E.P. and state carried
// over, the next free code proposed). Before a customer whose name is new to
// the row is saved, the user is asked when that name is stored already.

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
    void btnSalvarNovoClick();
    void btnFecharClick();

protected:
    void FormCreate() override {}
    void FormClose(gui::CloseAction&) override;

private:
    const QScopedPointer<Ui::TfrmClienteEdicao> m_ui;
    // The new row holds only what the program proposed; closing the dialog
    // drops it while nothing is typed into it.
    bool m_proposed = false;
};

extern TfrmClienteEdicao* frmClienteEdicao;
