#include "varnelo/formclienteedicao.h"

#include "gui/guard.h"
#include "gui/messages.h"
#include "ui_formclienteedicao.h"
#include "varnelo/centre.h"
#include "varnelo/dmdprincipal.h"

TfrmClienteEdicao* frmClienteEdicao = nullptr;

TfrmClienteEdicao::TfrmClienteEdicao(QWidget* parent)
    : gui::Form(parent, Qt::Dialog), m_ui(new Ui::TfrmClienteEdicao)
{
    m_ui->setupUi(this);
    placeAsDesigned(this);
    clearOnDestroy(frmClienteEdicao);
    m_ui->dedCodigo->setFocus(); // where the first display starts
    letEnterMoveOn();            // "Enter como Tab", as data entry goes
    gui::onSignal(m_ui->btnSalvar, &QPushButton::clicked, this, [this] { btnSalvarClick(); });
    gui::onSignal(m_ui->btnFechar, &QPushButton::clicked, this, [this] { btnFecharClick(); });
    created();
}

TfrmClienteEdicao::~TfrmClienteEdicao() = default;

void TfrmClienteEdicao::btnSalvarClick()
{
    dmlPrincipal->qryCliente.post();
    gui::showMessage(QStringLiteral("Dados salvos com sucesso."));
    close();
}

void TfrmClienteEdicao::btnFecharClick()
{
    dmlPrincipal->qryCliente.cancel();
    close();
}
