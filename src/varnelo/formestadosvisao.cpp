/*
 * Lists the states and passes the commands on to the qryEstado dataset of dmlPrincipal. Adding and
 * changing put that dataset into insert or edit state and then show frmEstadoEdicao modally, which
 * posts or cancels; deleting acts on the current row directly. Searching and sorting go through
 * dmlPrincipal, once confirmaDescartarPendentes() has agreed. Both dmlPrincipal and
 * frmEstadoEdicao must exist by the time a button is pressed.
 */
#include "varnelo/formestadosvisao.h"

#include "dbwidgets/dbgrid.h"
#include "dbwidgets/searchbarlayout.h"
#include "dbwidgets/searchbox.h"
#include "gui/guard.h"
#include "gui/messages.h"
#include "ui_formestadosvisao.h"
#include "varnelo/dmdprincipal.h"
#include "varnelo/formestadoedicao.h"

TfrmEstadosVisao* frmEstadosVisao = nullptr;

TfrmEstadosVisao::TfrmEstadosVisao(QWidget* parent)
    : gui::Form(parent), m_ui(new Ui::TfrmEstadosVisao)
{
    m_ui->setupUi(this);
    new dbwidgets::SearchBarLayout(m_ui->pnlBotoesEstados, m_ui->lblLocalizar, m_ui->edtLocalizar,
                                   m_ui->lblEncontrados);
    clearOnDestroy(frmEstadosVisao);
    gui::onSignal(m_ui->btnNovo, &QPushButton::clicked, this, [this] { btnNovoClick(); });
    gui::onSignal(m_ui->btnAlterar, &QPushButton::clicked, this, [this] { btnAlterarClick(); });
    gui::onSignal(m_ui->btnExcluir, &QPushButton::clicked, this, [this] { btnExcluirClick(); });
    gui::onSignal(m_ui->btnAtualizar, &QPushButton::clicked, this, [this] { btnAtualizarClick(); });
    gui::onSignal(m_ui->dgrEstados, &dbwidgets::DBGrid::titleClicked, this,
                  [this](int Column) { dgrEstadosTitleClick(Column); });
    new dbwidgets::SearchBox(
        m_ui->edtLocalizar, m_ui->lblEncontrados, this,
        []() -> dataset::QueryDataset* {
            // Start-up creates this form before dmlPrincipal, so the pointer can still be null
            // when the dataset is asked for.
            return dmlPrincipal ? &dmlPrincipal->qryEstado : nullptr;
        },
        [this](const QString& texto) { edtLocalizarChange(texto); },
        [] { return dmlPrincipal->isFiltered(dmlPrincipal->qryEstado); });
    created();
}

TfrmEstadosVisao::~TfrmEstadosVisao() = default;

void TfrmEstadosVisao::btnNovoClick()
{
    dmlPrincipal->qryEstado.append();
    // A read of the rows the user stopped appends nothing: nothing to fill in.
    if (dmlPrincipal->qryEstado.state() != dataset::QueryDataset::State::Insert)
        return;
    frmEstadoEdicao->showModal();
}

void TfrmEstadosVisao::btnAlterarClick()
{
    dataset::QueryDataset& qryEstado = dmlPrincipal->qryEstado;
    // The dialog shows what the server holds now (one round trip).
    if (qryEstado.isActive() && !qryEstado.refreshCurrent()) {
        gui::showMessage(QString::fromUtf8("O registro foi excluído por outro usuário."));
        return;
    }
    // With an inactive dataset the && above skips the refresh and control comes straight here.
    qryEstado.edit();
    frmEstadoEdicao->showModal();
}

void TfrmEstadosVisao::btnExcluirClick()
{
    dataset::QueryDataset& qryEstado = dmlPrincipal->qryEstado;
    // Deleting needs a current row, so a closed or empty dataset is turned away before the
    // question is asked.
    if (!qryEstado.isActive() || qryEstado.isEmpty()) {
        gui::showMessage(QString::fromUtf8("Antes de tentar excluir, selecione um registro."));
        return;
    }
    // Only an explicit Yes deletes; another answer leads to the message that nothing was deleted.
    if (gui::askQuestion(QString::fromUtf8("Questão"),
                         QString::fromUtf8("Confirma exclusão do registro!"),
                         QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes)
        qryEstado.remove();
    else
        gui::showMessage(QString::fromUtf8("Registro não excluído!"));
}

void TfrmEstadosVisao::btnAtualizarClick()
{
    dmlPrincipal->atualizarEstados();
}

void TfrmEstadosVisao::FormClose(gui::CloseAction& CloseAction)
{
    // Free has the form destroyed, not just hidden. The global is cleared at once, so that the
    // main window's menu creates a new list instead of showing one that is about to go.
    CloseAction = gui::CloseAction::Free;
    frmEstadosVisao = nullptr;
}

void TfrmEstadosVisao::edtLocalizarChange(const QString& texto)
{
    // A search reads the rows again and loses pending changes, hence the question first; on a
    // refusal the list stays as it was.
    if (!confirmaDescartarPendentes(dmlPrincipal->qryEstado))
        return;
    dmlPrincipal->localizarEstados(texto);
}

void TfrmEstadosVisao::dgrEstadosTitleClick(int Column)
{
    // Read again, as a search does: the changes the server refused go too.
    if (!confirmaDescartarPendentes(dmlPrincipal->qryEstado))
        return;
    dmlPrincipal->ordenarEstados(Column);
}
