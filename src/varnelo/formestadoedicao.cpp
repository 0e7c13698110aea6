#include "varnelo/formestadoedicao.h"

#include "gui/guard.h"
#include "gui/messages.h"
#include "ui_formestadoedicao.h"
#include "varnelo/dmdprincipal.h"

#include <QLabel>

TfrmEstadoEdicao* frmEstadoEdicao = nullptr;

TfrmEstadoEdicao::TfrmEstadoEdicao(QWidget* parent)
    : gui::Form(parent, Qt::Dialog), ui(new Ui::TfrmEstadoEdicao)
{
    ui->setupUi(this);
    move(318, 170);
    // Labels grow with their text, as the fonts of the desktop may ask.
    for (QLabel* label : findChildren<QLabel*>())
        label->adjustSize();
    clearOnDestroy(frmEstadoEdicao);
    ui->dedCodigo->setFocus(); // where the first display starts
    gui::onSignal(ui->btnSalvar, &QPushButton::clicked, this, [this] { btnSalvarClick(); });
    gui::onSignal(ui->btnFechar, &QPushButton::clicked, this, [this] { btnFecharClick(); });
    created();
}

TfrmEstadoEdicao::~TfrmEstadoEdicao() { delete ui; }

void TfrmEstadoEdicao::btnSalvarClick()
{
    dmlPrincipal->qryEstado.post();
    gui::showMessage(QStringLiteral("Dados salvos com sucesso!"));
    close();
}

void TfrmEstadoEdicao::btnFecharClick()
{
    dmlPrincipal->qryEstado.cancel();
    close();
}
