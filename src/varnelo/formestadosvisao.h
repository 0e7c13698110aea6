#pragma once

// The state list: every state in a grid, and the commands to add, change,
// delete and re-read them.

#include "gui/form.h"

#include <QScopedPointer>

namespace Ui {
class TfrmEstadosVisao;
}

class TfrmEstadosVisao : public gui::Form
{
    Q_OBJECT
public:
    explicit TfrmEstadosVisao(QWidget* parent = nullptr);
    ~TfrmEstadosVisao() override;

    void btnNovoClick();
    void btnAlterarClick();
    void btnExcluirClick();
    // What is typed in "Localizar", after a pause in typing or on Enter.
    void edtLocalizarChange(const QString& texto);
    // A click on a column's title: the list sorted by that column, or reversed.
    void dgrEstadosTitleClick(int Column);
    void btnAtualizarClick();

protected:
    void FormClose(gui::CloseAction& CloseAction) override;

private:
    const QScopedPointer<Ui::TfrmEstadosVisao> m_ui;
};

extern TfrmEstadosVisao* frmEstadosVisao;
