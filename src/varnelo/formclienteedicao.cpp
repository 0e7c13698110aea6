#include "varnelo/formclienteedicao.h"

#include "gui/guard.h"
#include "gui/messages.h"
#include "ui_formclienteedicao.h"
#include "varnelo/dmdprincipal.h"

#include <QLabel>

TfrmClienteEdicao* frmClienteEdicao = nullptr;

TfrmClienteEdicao::TfrmClienteEdicao(QWidget* parent)
    : gui::Form(parent, Qt::Dialog), ui(new Ui::TfrmClienteEdicao)
{
    ui->setupUi(this);
    move(318, 170);
    // Labels grow with their text, as the fonts of the desktop may ask.
    for (QLabel* label : findChildren<QLabel*>())
        label->adjustSize();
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
