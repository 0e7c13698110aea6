#include "varnelo/formclienteedicao.h"

#include "gui/guard.h"
#include "gui/messages.h"
#include "ui_formclienteedicao.h"
#include "varnelo/centre.h"
#include "varnelo/dmdprincipal.h"


TfrmClienteEdicao* frmClienteEdicao = nullptr;

TfrmClienteEdicao::TfrmClienteEdicao(QWidget* parent)
    : gui::Form(parent, Qt::Dialog), ui(new Ui::TfrmClienteEdicao)
{
    ui->setupUi(this);
    placeAsDesigned(this);
    clearOnDestroy(frmClienteEdicao);
    ui->dedCodigo->setFocus(); // where the first display starts
    gui::onSignal(ui->btnSalvar, &QPushButton::clicked, this, [this] { btnSalvarClick(); });
    gui::onSignal(ui->btnFechar, &QPushButton::clicked, this, [this] { btnFecharClick(); });
    created();
}

TfrmClienteEdicao::~TfrmClienteEdicao() { delete ui; }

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
