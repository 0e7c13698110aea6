/*
 * Edits one state row of the shared qryEstado dataset: the caller puts that dataset into insert or
 * edit state before showing the dialog, and each button ends the edit and closes the window.
 */
#include "varnelo/formestadoedicao.h"

#include "gui/guard.h"
#include "gui/messages.h"
#include "ui_formestadoedicao.h"
#include "varnelo/centre.h"
#include "varnelo/dmdprincipal.h"

TfrmEstadoEdicao* frmEstadoEdicao = nullptr;

TfrmEstadoEdicao::TfrmEstadoEdicao(QWidget* parent)
    : gui::Form(parent, Qt::Dialog), m_ui(new Ui::TfrmEstadoEdicao)
{
    m_ui->setupUi(this);
    placeAsDesigned(this);
    clearOnDestroy(frmEstadoEdicao);
    m_ui->dedCodigo->setFocus(); // where the first display starts
    letEnterMoveOn();            // "Enter como Tab", as data entry goes
    gui::onSignal(m_ui->btnSalvar, &QPushButton::clicked, this, [this] { btnSalvarClick(); });
    gui::onSignal(m_ui->btnFechar, &QPushButton::clicked, this, [this] { btnFecharClick(); });
    created();
}

TfrmEstadoEdicao::~TfrmEstadoEdicao() = default;

void TfrmEstadoEdicao::btnSalvarClick()
{
    // An exception here skips the lines below, so the success message is not shown and the dialog
    // stays open.
    dmlPrincipal->qryEstado.post();
    gui::showMessage(QStringLiteral("Dados salvos com sucesso!"));
    close();
}

void TfrmEstadoEdicao::btnFecharClick()
{
    dmlPrincipal->qryEstado.cancel();
    close();
}
