#include "varnelo/formclienteedicao.h"

#include "gui/guard.h"
#include "gui/messages.h"
#include "ui_formclienteedicao.h"
#include "varnelo/centre.h"
#include "varnelo/dmdprincipal.h"

#include <exception>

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
    gui::onSignal(m_ui->btnSalvarNovo, &QPushButton::clicked, this,
                  [this] { btnSalvarNovoClick(); });
    gui::onSignal(m_ui->btnFechar, &QPushButton::clicked, this, [this] { btnFecharClick(); });
    created();
}

TfrmClienteEdicao::~TfrmClienteEdicao() = default;

void TfrmClienteEdicao::btnSalvarClick()
{
    if (!dmlPrincipal->gravarCliente())
        return;
    gui::showMessage(QStringLiteral("Dados salvos com sucesso."));
    close();
}

void TfrmClienteEdicao::btnSalvarNovoClick()
{
    dataset::QueryDataset& qryCliente = dmlPrincipal->qryCliente;
    if (!dmlPrincipal->gravarCliente())
        return;
    gui::showMessage(QStringLiteral("Dados salvos com sucesso."));

    QHash<int, odbc::Value> proposed;
    for (const char* carried : {"cli_mun", "cli_cep", "est_cod"})
        if (const dataset::Field* f = qryCliente.findField(QString::fromLatin1(carried)))
            proposed.insert(f->index(), qryCliente.currentValue(f->index()));
    // The saved row is the server's now: a failure to read the code leaves
    // the next row to start without one, and is reported after.
    std::exception_ptr unread;
    if (const dataset::Field* f = qryCliente.findField(QStringLiteral("cli_cod"))) {
        try {
            if (const std::optional<qint32> next = dmlPrincipal->proximoCodigoCliente())
                proposed.insert(f->index(), *next);
        } catch (...) {
            unread = std::current_exception();
        }
    }
    qryCliente.append(proposed);
    // A read of the rows the user stopped appends nothing: the dialog closes
    // on the saved row, as "Salvar" does.
    if (qryCliente.state() != dataset::QueryDataset::State::Insert) {
        close();
        return;
    }
    m_proposed = true;
    m_ui->dedNome->setFocus();
    if (unread)
        std::rethrow_exception(unread);
}

void TfrmClienteEdicao::FormClose(gui::CloseAction&)
{
    if (!dmlPrincipal)
        return;
    dataset::QueryDataset& qryCliente = dmlPrincipal->qryCliente;
    if (m_proposed && qryCliente.state() == dataset::QueryDataset::State::Insert &&
        !qryCliente.isModified())
        qryCliente.cancel();
    m_proposed = false;
}

void TfrmClienteEdicao::btnFecharClick()
{
    dmlPrincipal->qryCliente.cancel();
    close();
}
