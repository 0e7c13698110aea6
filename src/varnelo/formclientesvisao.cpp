/*
 * Runs the customer list window: it turns button clicks, typed searches and clicks on column
 * titles into calls on the qryCliente dataset that dmlPrincipal owns. The window keeps no rows of
 * its own, and shares that dataset with the edit dialog, so a row must be in insert or edit state
 * before the dialog is shown. Searching and sorting go through the data module, which rebuilds the
 * select and reads the rows again.
 */
#include "varnelo/formclientesvisao.h"

#include "dbwidgets/dbgrid.h"
#include "dbwidgets/searchbarlayout.h"
#include "dbwidgets/searchbox.h"
#include "gui/guard.h"
#include "gui/messages.h"
#include "ui_formclientesvisao.h"
#include "varnelo/dmdprincipal.h"
#include "varnelo/formclienteedicao.h"

TfrmClientesVisao* frmClientesVisao = nullptr;

TfrmClientesVisao::TfrmClientesVisao(QWidget* parent)
    : gui::Form(parent), m_ui(new Ui::TfrmClientesVisao)
{
    m_ui->setupUi(this);
    new dbwidgets::SearchBarLayout(m_ui->pnlBotoesClientes, m_ui->lblLocalizar, m_ui->edtLocalizar,
                                   m_ui->lblEncontrados);
    clearOnDestroy(frmClientesVisao);
    gui::onSignal(m_ui->btnNovo, &QPushButton::clicked, this, [this] { btnNovoClick(); });
    gui::onSignal(m_ui->btnAlterar, &QPushButton::clicked, this, [this] { btnAlterarClick(); });
    gui::onSignal(m_ui->btnAtualizar, &QPushButton::clicked, this, [this] { btnAtualizarClick(); });
    gui::onSignal(m_ui->btnExcluir, &QPushButton::clicked, this, [this] { btnExcluirClick(); });
    gui::onSignal(m_ui->dgrClientes, &dbwidgets::DBGrid::titleClicked, this,
                  [this](int Column) { dgrClientesTitleClick(Column); });
    new dbwidgets::SearchBox(
        m_ui->edtLocalizar, m_ui->lblEncontrados, this,
        []() -> dataset::QueryDataset* {
            // The data module's destructor clears dmlPrincipal, so the search box gets null here,
            // not a dangling dataset.
            return dmlPrincipal ? &dmlPrincipal->qryCliente : nullptr;
        },
        [this](const QString& texto) { edtLocalizarChange(texto); },
        [] { return dmlPrincipal->isFiltered(dmlPrincipal->qryCliente); });
    created();
}

TfrmClientesVisao::~TfrmClientesVisao() = default;

void TfrmClientesVisao::btnNovoClick()
{
    dmlPrincipal->qryCliente.append();
    // A read of the rows the user stopped appends nothing: nothing to fill in.
    if (dmlPrincipal->qryCliente.state() != dataset::QueryDataset::State::Insert)
        return;
    // The dialog is not created here: frmClienteEdicao must already point to one.
    frmClienteEdicao->showModal();
}

void TfrmClientesVisao::btnAlterarClick()
{
    dataset::QueryDataset& qryCliente = dmlPrincipal->qryCliente;
    // The dialog shows what the server holds now (one round trip).
    if (qryCliente.isActive() && !qryCliente.refreshCurrent()) {
        gui::showMessage(QString::fromUtf8("O registro foi excluído por outro usuário."));
        return;
    }
    // Comes after the refresh, so that the edit starts from the values just read.
    qryCliente.edit();
    frmClienteEdicao->showModal();
}

void TfrmClientesVisao::btnAtualizarClick()
{
    // The select and its parameters stay set on the dataset across the close, so the reopened list
    // keeps its search and order.
    dmlPrincipal->qryCliente.close();
    dmlPrincipal->qryCliente.open();
}

void TfrmClientesVisao::btnExcluirClick()
{
    dataset::QueryDataset& qryCliente = dmlPrincipal->qryCliente;
    if (!qryCliente.isActive() || qryCliente.isEmpty()) {
        gui::showMessage(QString::fromUtf8("Antes de tentar excluir selecione um registro."));
        return;
    }
    // Only Yes deletes. The removal fires qryClienteAfterDelete, which applies and commits it at
    // once, so cancelling later cannot bring the row back.
    if (gui::askQuestion(
            QString::fromUtf8("Questão"), QString::fromUtf8("Confirma exclusão do registro!"),
            QMessageBox::Yes | QMessageBox::No | QMessageBox::Ignore) == QMessageBox::Yes)
        qryCliente.remove();
}

void TfrmClientesVisao::FormClose(gui::CloseAction& CloseAction)
{
    CloseAction = gui::CloseAction::Free;
    frmClientesVisao = nullptr;
}

void TfrmClientesVisao::edtLocalizarChange(const QString& texto)
{
    if (!confirmaDescartarPendentes(dmlPrincipal->qryCliente))
        return;
    dmlPrincipal->localizarClientes(texto);
}

void TfrmClientesVisao::dgrClientesTitleClick(int Column)
{
    // Read again, as a search does: the changes the server refused go too.
    if (!confirmaDescartarPendentes(dmlPrincipal->qryCliente))
        return;
    // The number is used directly as a field index: 0 sorts by the dataset's first field, and one
    // outside the fields changes nothing.
    dmlPrincipal->ordenarClientes(Column);
}
