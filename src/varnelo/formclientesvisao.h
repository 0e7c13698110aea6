#pragma once

// The customer list: every customer in a grid, and the commands to add,
// change, delete and re-read them.

#include "gui/form.h"

#include <QScopedPointer>

namespace Ui {
class TfrmClientesVisao;
}

class TfrmClientesVisao : public gui::Form
{
    Q_OBJECT
public:
    explicit TfrmClientesVisao(QWidget* parent = nullptr);
    ~TfrmClientesVisao() override;

    void btnNovoClick();
    void btnAlterarClick();
    void btnAtualizarClick();
    void btnExcluirClick();
    // What is typed in "Localizar", after a pause in typing or on Enter.
    void edtLocalizarChange(const QString& texto);
    // A click on a column's title: the list sorted by that column, or reversed.
    void dgrClientesTitleClick(int Column);

protected:
    void FormClose(gui::CloseAction& CloseAction) override;
    void FormCreate() override {}

private:
    const QScopedPointer<Ui::TfrmClientesVisao> m_ui;
};

extern TfrmClientesVisao* frmClientesVisao;
