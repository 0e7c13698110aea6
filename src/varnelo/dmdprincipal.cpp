#include "varnelo/dmdprincipal.h"

#include "dataset/error.h"
#include "dataset/listselect.h"
#include "dataset/search.h"
#include "dataset/sqlparameters.h"
#include "gui/messages.h"
#include "odbc/error.h"
#include "odbc/statement.h"
#include "settings/programsettings.h"

#include <limits>

using dataset::Field;
using dataset::joinStatement;
using odbc::ValueType;

void setUpEstadoDataset(dataset::QueryDataset& qryEstado)
{
    qryEstado.setSelectSql(joinStatement({R"(select * from "Estado")"}));
    qryEstado.setInsertSql(joinStatement({
        R"(insert into "Estado")",
        R"(     values (:est_cod, :est_nom, :est_sgl))",
    }));
    qryEstado.setUpdateSql(joinStatement({
        R"(update "Estado")",
        R"(   set est_nom = :est_nom,)",
        R"(       est_sgl = :est_sgl)",
        R"( where est_cod = :est_cod)",
    }));
    qryEstado.setDeleteSql(joinStatement({
        R"(delete from "Estado")",
        R"(      where est_cod = :est_cod)",
    }));

    struct Declared
    {
        const char* name;
        ValueType type;
        const char* label;
        int width;
        int size;
    };
    const Declared fields[] = {
        {"est_cod", ValueType::Integer, "Código", 10, 0},
        {"est_nom", ValueType::Text, "Nome", 60, 60},
        {"est_sgl", ValueType::Text, "Sigla", 5, 4},
    };
    for (const Declared& d : fields) {
        auto f = std::make_unique<Field>(QString::fromUtf8(d.name), d.type, d.size);
        f->setDisplayLabel(QString::fromUtf8(d.label));
        f->setDisplayWidth(d.width);
        f->setRequired(true);
        // The update and delete statements find a state by its code.
        f->setKey(f->name() == u"est_cod");
        qryEstado.addField(std::move(f));
    }
}

void setUpClienteDataset(dataset::QueryDataset& qryCliente)
{
    qryCliente.setSelectSql(joinStatement({R"(select * from "Cliente")"}));
    qryCliente.setDeleteSql(joinStatement({
        R"(delete from "Cliente")",
        R"(      where cli_cod = :cli_cod)",
    }));
    qryCliente.setKeyFromPrimaryKey(true);
}

TdmlPrincipal* dmlPrincipal = nullptr;

namespace {

QString shown(const odbc::Value& value)
{
    if (odbc::isNull(value))
        return QString::fromUtf8("(vazio)");
    if (const auto* i = std::get_if<qint32>(&value))
        return QString::number(*i);
    return u'"' + std::get<QString>(value) + u'"';
}

// Another clerk saved the row meanwhile: the user says what is stored.
dataset::ConflictAnswer askAboutConflict(const dataset::QueryDataset&,
                                         const dataset::Conflict& conflict)
{
    using dataset::ConflictAnswer;
    QStringList lines;
    if (conflict.kind == dataset::Conflict::ChangedDeleted) {
        for (const auto& item : conflict.fields)
            lines << item.label + QStringLiteral(": ") + shown(item.stored);
        const QString text =
            QString::fromUtf8("Outro usuário alterou este registro depois que ele foi lido. Ele "
                              "contém agora:\n\n%1\n\nConfirma exclusão do registro?")
                .arg(lines.join(u'\n'));
        return gui::askQuestion(QString::fromUtf8("Questão"), text,
                                QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes
                   ? ConflictAnswer::Mine
                   : ConflictAnswer::Stored;
    }
    for (const auto& item : conflict.fields)
        lines << QString::fromUtf8("%1: gravado %2, o seu %3")
                     .arg(item.label, shown(item.stored), shown(item.mine));
    const QString text =
        QString::fromUtf8(
            "Outro usuário gravou este registro depois que ele foi lido, e mudou também campos "
            "que você mudou:\n\n%1\n\n\"Gravar o meu\" grava os seus valores nesses campos; "
            "\"Manter o gravado\" mantém neles os valores gravados e grava o resto; "
            "\"Cancelar\" não grava nada.")
            .arg(lines.join(u'\n'));
    switch (gui::askChoice(text,
                           {{QMessageBox::Yes, QString::fromUtf8("Gravar o meu")},
                            {QMessageBox::No, QString::fromUtf8("Manter o gravado")},
                            {QMessageBox::Cancel, QString::fromUtf8("Cancelar")}},
                           QMessageBox::Cancel, QMessageBox::Cancel)) {
    case QMessageBox::Yes:
        return ConflictAnswer::Mine;
    case QMessageBox::No:
        return ConflictAnswer::Stored;
    default:
        return ConflictAnswer::Cancel;
    }
}

} // namespace

TdmlPrincipal::TdmlPrincipal(QObject* parent) : QObject(parent)
{
    setObjectName(QStringLiteral("dmlPrincipal"));
    // Data source, user and password: from the configuration and the desktop's
    // credential store, read when the connection first opens.
    pqcODBCVarnelo.setSettingsSource([] { return settings::connectionSettings(); });
    // A save reported failed because its commit went unanswered, found stored
    // when the server was asked.
    pqcODBCVarnelo.setOnEarlierCommitStored([] {
        gui::showMessage(QString::fromUtf8(
            "A gravação anterior, que não pôde ser confirmada, foi gravada no banco de dados."));
    });
    trsGeral.setConnection(&pqcODBCVarnelo);
    for (dataset::QueryDataset* qry : {&qryEstado, &qryCliente, &qryEstadoLista}) {
        qry->setConnection(&pqcODBCVarnelo);
        qry->setTransaction(&trsGeral);
        qry->onConflict = askAboutConflict;
    }
    setUpEstadoDataset(qryEstado);
    setUpClienteDataset(qryCliente);
    qryEstadoLista.setSelectSql(joinStatement({R"(select * from "Estado")"}));
    qryEstadoest_cod = qryEstado.findField(QStringLiteral("est_cod"));
    qryEstadoest_nom = qryEstado.findField(QStringLiteral("est_nom"));
    qryEstadoest_sgl = qryEstado.findField(QStringLiteral("est_sgl"));
    qryEstado.afterCancel = [this](dataset::QueryDataset& d) { qryEstadoAfterCancel(d); };
    qryEstado.afterDelete = [this](dataset::QueryDataset& d) { qryEstadoAfterDelete(d); };
    qryEstado.afterPost = [this](dataset::QueryDataset& d) { qryEstadoAfterPost(d); };
    qryCliente.afterCancel = [this](dataset::QueryDataset& d) { qryClienteAfterCancel(d); };
    qryCliente.afterDelete = [this](dataset::QueryDataset& d) { qryClienteAfterDelete(d); };
    qryCliente.afterPost = [this](dataset::QueryDataset& d) { qryClienteAfterPost(d); };
    // The controls naming these sources attach now.
    dsEstado.setDataset(&qryEstado);
    dsEstadoLista.setDataset(&qryEstado);
    dsCliente.setDataset(&qryCliente);
    DataModuleCreate();
}

TdmlPrincipal::~TdmlPrincipal()
{
    if (dmlPrincipal == this)
        dmlPrincipal = nullptr;
    try {
        pqcODBCVarnelo.close();
    } catch (const std::exception&) {
        // Ending anyway: the server rolls back whatever was left.
    }
}

void TdmlPrincipal::writeThrough(dataset::QueryDataset& DataSet)
{
    DataSet.applyUpdates();
    trsGeral.commitRetaining();
}

void TdmlPrincipal::qryClienteAfterCancel(dataset::QueryDataset& DataSet)
{
    DataSet.cancelUpdates();
}
void TdmlPrincipal::qryClienteAfterDelete(dataset::QueryDataset& DataSet)
{
    writeThrough(DataSet);
}
void TdmlPrincipal::qryClienteAfterPost(dataset::QueryDataset& DataSet)
{
    writeThrough(DataSet);
}
void TdmlPrincipal::qryEstadoAfterCancel(dataset::QueryDataset& DataSet)
{
    DataSet.cancelUpdates();
}
void TdmlPrincipal::qryEstadoAfterDelete(dataset::QueryDataset& DataSet)
{
    writeThrough(DataSet);
    listarEstados();
}
void TdmlPrincipal::qryEstadoAfterPost(dataset::QueryDataset& DataSet)
{
    writeThrough(DataSet);
    listarEstados();
}

dataset::SearchColumns colunasLocalizarEstados()
{
    return {QStringLiteral("est_cod"), {QStringLiteral("est_nom"), QStringLiteral("est_sgl")}, {}};
}

dataset::SearchColumns colunasLocalizarClientes()
{
    return {QStringLiteral("cli_cod"),
            {QStringLiteral("cli_nom"), QStringLiteral("cli_lgd"), QStringLiteral("cli_bai"),
             QStringLiteral("cli_mun")},
            QStringLiteral("cli_cep")};
}

void TdmlPrincipal::localizarEstados(const QString& texto)
{
    localizar(qryEstado, QStringLiteral("Estado"), colunasLocalizarEstados(), texto);
}

void TdmlPrincipal::localizarClientes(const QString& texto)
{
    localizar(qryCliente, QStringLiteral("Cliente"), colunasLocalizarClientes(), texto);
}

void TdmlPrincipal::ordenarEstados(int field)
{
    ordenar(qryEstado, QStringLiteral("Estado"), field);
}

void TdmlPrincipal::ordenarClientes(int field)
{
    ordenar(qryCliente, QStringLiteral("Cliente"), field);
}

void TdmlPrincipal::atualizarEstados()
{
    qryEstado.close();
    listarEstados();
    qryEstado.open();
}

void TdmlPrincipal::listarEstados()
{
    // Without a search or an order, qryEstado itself (its pending rows too,
    // at no extra read); with either, every state in the table's order,
    // read again. Bound before the read: a read that fails leaves the box
    // empty, never with the found states only.
    dataset::QueryDataset* list =
        isFiltered(qryEstado) || qryEstado.isSorted() ? &qryEstadoLista : &qryEstado;
    if (dsEstadoLista.dataset() != list)
        dsEstadoLista.setDataset(list);
    qryEstadoLista.close();
    if (list == &qryEstadoLista)
        qryEstadoLista.open();
}

void TdmlPrincipal::setSearch(dataset::QueryDataset& DataSet, const QString& table,
                              const std::optional<dataset::SearchFilter>& filter)
{
    DataSet.setSelectSql(joinStatement({dataset::listSelect(table, filter, DataSet.sortOrder())}));
    DataSet.setSelectParameters(filter ? filter->parameters : QHash<QString, odbc::Parameter>());
    DataSet.setSearch(filter);
}

void TdmlPrincipal::localizar(dataset::QueryDataset& DataSet, const QString& table,
                              const dataset::SearchColumns& columns, const QString& texto)
{
    const dataset::Folding folding =
        dataset::foldingFor(pqcODBCVarnelo.serverEncoding()); // read at connect
    const std::optional<dataset::SearchFilter> filter =
        dataset::searchFilter(texto, columns, folding);
    setSearch(DataSet, table, filter);
    DataSet.close();
    if (&DataSet == &qryEstado)
        listarEstados();
    openSearch(DataSet, table);
}

void TdmlPrincipal::ordenar(dataset::QueryDataset& DataSet, const QString& table, int field)
{
    if (field < 0 || field >= DataSet.fieldCount())
        return;
    // The names are the fields' own, taken before the close drops made fields.
    QStringList keys;
    for (int i = 0; i < DataSet.fieldCount(); ++i)
        if (DataSet.field(i)->isKey())
            keys << DataSet.field(i)->name();
    DataSet.setSortOrder(
        dataset::sortedBy(DataSet.sortOrder(), DataSet.field(field)->name(), keys));
    setSearch(DataSet, table, DataSet.search());
    DataSet.close();
    if (&DataSet == &qryEstado)
        listarEstados();
    openSearch(DataSet, table);
}

void TdmlPrincipal::openSearch(dataset::QueryDataset& DataSet, const QString& table)
{
    try {
        DataSet.open();
    } catch (const odbc::Error& e) {
        // A character the database's encoding lacks: no row holds it.
        if (!isFiltered(DataSet) || !dataset::isUnrepresentable(e.sqlState()))
            throw;
        setSearch(DataSet, table, dataset::noRowFilter());
        DataSet.open();
    }
}

bool confirmaDescartarPendentes(const dataset::QueryDataset& DataSet)
{
    return DataSet.pendingCount() == 0 ||
           gui::askQuestion(QString::fromUtf8("Questão"),
                            QString::fromUtf8("Há alterações não salvas no banco de dados "
                                              "(marcadas com \"!\"). Localizar assim mesmo e "
                                              "descartá-las?"),
                            QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

std::optional<qint32> TdmlPrincipal::proximoCodigoCliente()
{
    pqcODBCVarnelo.open();
    trsGeral.start();
    odbc::Value largest;
    {
        // VALUES, which the driver sends as it is and answers in one round
        // trip; a SELECT would take a cursor.
        odbc::Statement s(pqcODBCVarnelo.handle());
        s.executeDirect(QStringLiteral(R"(values ((select max(cli_cod) from "Cliente")))"));
        if (s.fetch())
            largest = s.integer(1);
        s.closeCursor();
    }
    qryCliente.endReadsWhenIdle(); // on the same transaction
    const auto* code = std::get_if<qint32>(&largest);
    if (!code)
        return 1;
    if (*code == std::numeric_limits<qint32>::max())
        return std::nullopt;
    return *code + 1;
}

namespace {

dataset::ParsedStatement montaConsultaMesmoNome(dataset::Folding folding)
{
    // One read, on the index of the folded name (db/schema.sql), with the
    // same folding as Localizar's; kept prepared for the session. It gives
    // one row whatever it finds: the transaction's id, for the save that
    // follows in the same transaction when nothing is found (so the save
    // needs no read of its own for it), the session's mark (this
    // transaction runs on the program's own server connection), the first
    // five customers as they are listed, and how many there are up to six.
    const QString sameName = QStringLiteral("%1 = %2 and cli_cod is distinct from :proprio")
                                 .arg(dataset::foldedExpression(QStringLiteral("cli_nom"), folding),
                                      dataset::foldedExpression(QStringLiteral(":nome"), folding));
    return dataset::parseParameters(joinStatement({
        QStringLiteral("values (%1, %2,")
            .arg(dataset::Connection::transactionIdColumn(), dataset::Connection::sessionColumn()),
        R"(        (select string_agg(concat_ws(' - ', cli_cod, cli_nom,)",
        R"(                                     nullif(concat_ws('/', cli_mun, est_sgl), '')),)",
        R"(                           E'\n'))",
        QStringLiteral("           from (select cli_cod, cli_nom, cli_mun, est_cod from \"Cliente\""
                       " where %1 limit 5) c")
            .arg(sameName),
        R"(           left join lateral)",
        R"(                (select est_sgl from "Estado" e where e.est_cod = c.est_cod limit 1) e)",
        R"(             on true),)",
        QStringLiteral("        (select count(*)::integer from (select 1 from \"Cliente\" where %1"
                       " limit 6) m))")
            .arg(sameName),
    }));
}

} // namespace

const dataset::ParsedStatement& TdmlPrincipal::consultaMesmoNome(dataset::Folding folding)
{
    // Built once for each folding: it is asked before every new name saved.
    static const dataset::ParsedStatement accents =
        montaConsultaMesmoNome(dataset::Folding::Accents);
    static const dataset::ParsedStatement asciiCase =
        montaConsultaMesmoNome(dataset::Folding::AsciiCase);
    return folding == dataset::Folding::Accents ? accents : asciiCase;
}

TdmlPrincipal::ClientesDeMesmoNome TdmlPrincipal::lerMesmoNome(const odbc::Value& nome,
                                                               const odbc::Value& proprio)
{
    const dataset::ParsedStatement& check =
        consultaMesmoNome(dataset::foldingFor(pqcODBCVarnelo.serverEncoding()));
    QList<odbc::Parameter> parameters;
    for (const QString& name : check.parameters)
        parameters << (name == u"nome" ? odbc::Parameter{nome, ValueType::Text}
                                       : odbc::Parameter{proprio, ValueType::Integer});
    pqcODBCVarnelo.open();
    trsGeral.start();
    ClientesDeMesmoNome found;
    try {
        odbc::Value mark;
        {
            odbc::Statement& s = pqcODBCVarnelo.prepared(check.sql);
            const odbc::ClosesCursor closer{s};
            try {
                s.execute(parameters);
            } catch (const odbc::Error& e) {
                if (dataset::lostSessionObject(e.sqlState()))
                    pqcODBCVarnelo.confirmSession(); // says the cause, if it is that
                throw;
            }
            if (s.fetch()) {
                pqcODBCVarnelo.learnTransactionId(s.text(1));
                mark = s.text(2);
                if (const odbc::Value lines = s.text(3); !odbc::isNull(lines))
                    found.lines = std::get<QString>(lines).split(u'\n');
                if (const odbc::Value n = s.integer(4); !odbc::isNull(n))
                    found.count = std::get<qint32>(n);
            }
        }
        dataset::confirmSession(pqcODBCVarnelo.session().mark, mark);
    } catch (const dataset::Error&) {
        // Another server connection: nothing follows on it.
        trsGeral.endReads();
        throw;
    }
    return found;
}

bool TdmlPrincipal::confirmaNomeRepetido()
{
    dataset::QueryDataset& DataSet = qryCliente;
    const dataset::Field* nome = DataSet.findField(QStringLiteral("cli_nom"));
    const dataset::Field* codigo = DataSet.findField(QStringLiteral("cli_cod"));
    if (!DataSet.isEditing() || !nome || !codigo)
        return true;
    DataSet.updateRecord(); // what the boxes hold
    const odbc::Value typed = DataSet.currentValue(nome->index());
    const auto* name = std::get_if<QString>(&typed);
    if (!name || name->trimmed().isEmpty())
        return true;
    const bool inserting = DataSet.state() == dataset::QueryDataset::State::Insert;
    if (!inserting && DataSet.storedValue(nome->index()) == typed)
        return true;

    const odbc::Value proprio = inserting ? odbc::Value() : DataSet.storedValue(codigo->index());
    ClientesDeMesmoNome found;
    try {
        found = lerMesmoNome(typed, proprio);
    } catch (const core::Error&) {
        if (pqcODBCVarnelo.isOpen())
            throw;
        // The session was found lost: asked again on a new one. When none
        // can be had, the save goes on without the question and fails as any
        // save without a server does, its change kept pending ("!").
        try {
            found = lerMesmoNome(typed, proprio);
        } catch (const core::Error&) {
            if (pqcODBCVarnelo.isOpen())
                throw;
            return true;
        }
    }
    // Nothing found: the save follows in the same transaction, and ends it
    // (gravarCliente). Else the user is asked with no transaction open.
    if (found.count == 0)
        return true;
    trsGeral.endReads();
    const int count = found.count;
    const bool more = count > 5;
    const QString question =
        QString::fromUtf8(count == 1 ? "Já existe um cliente com este nome:\n\n%1%2\n\n"
                                       "Gravar assim mesmo?"
                                     : "Já existem clientes com este nome:\n\n%1%2\n\n"
                                       "Gravar assim mesmo?")
            .arg(found.lines.join(u'\n'), more ? QString::fromUtf8("\n(e outros)") : QString());
    return gui::askQuestion(QString::fromUtf8("Questão"), question,
                            QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

bool TdmlPrincipal::gravarCliente()
{
    if (!confirmaNomeRepetido())
        return false;
    try {
        qryCliente.post();
    } catch (...) {
        // A post refused before anything was sent leaves the check's read open.
        trsGeral.endReads();
        throw;
    }
    return true;
}
