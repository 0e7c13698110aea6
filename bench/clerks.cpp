// One clerk of the load benchmark bench/clerks runs many of at once, or its
// check of what they all did:
//   varnelo_clerks ours|raw CLERK SECONDS DIR
//   varnelo_clerks snapshot FILE
//   varnelo_clerks check BEFORE AFTER DIR
// A clerk opens the customer list, reads its rows, says it is ready
// (DIR/ready.CLERK) and waits for DIR/go; then for SECONDS it does what a
// clerk does: Alterar, one field changed, Salvar (one save in five on ten hot
// rows), now and then a new customer or a deletion, and whatever the conflict
// box or a question asks answered at random. "ours" is the program's data
// module with its wait host, as the program runs it; "raw" sends the same
// statements through the driver, prepared once. Each action is one line of
// DIR/clerk.CLERK: what the save read, what the box showed and was answered,
// the row after; the clerk prints "saves CPU-SECONDS WALL-SECONDS".
// "snapshot" writes the customers as the server holds them; "check" reads the
// logs of DIR against the table before and after, and prints
// "saves saves-per-second p50-ms p99-ms cpu-ms-per-save lost unseen".

#include "core/error.h"
#include "core/waiting.h"
#include "dataset/connection.h"
#include "dataset/connectionsettings.h"
#include "dataset/querydataset.h"
#include "dataset/search.h"
#include "dataset/sqlparameters.h"
#include "gui/application.h"
#include "gui/messages.h"
#include "gui/operation.h"
#include "odbc/handles.h"
#include "odbc/statement.h"
#include "varnelo/dmdprincipal.h"

#include <QAbstractEventDispatcher>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QHash>
#include <QTextStream>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <stdexcept>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Row = QList<odbc::Value>; // cli_cod, the six texts, est_cod

constexpr int kColumns = 8;
constexpr int kHot = 10; // customers 1 to 10
const char* const kClerkRole = "varnelo_balconista";
// The fields a clerk changes: name, street, neighbourhood, city (room for a
// value no other save writes).
constexpr int kEditable[] = {1, 2, 4, 5};

[[noreturn]] void fail(const QString& message)
{
    throw std::runtime_error(message.toStdString());
}

double cpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// --- the log's encoding ----------------------------------------------------

QString escaped(const QString& s)
{
    QString out;
    out.reserve(s.size());
    for (const QChar c : s) {
        if (c == u'\\')
            out += QStringLiteral("\\\\");
        else if (c == u'\t')
            out += QStringLiteral("\\t");
        else if (c == u'\n')
            out += QStringLiteral("\\n");
        else if (c == u'|')
            out += QStringLiteral("\\p");
        else if (c == u',')
            out += QStringLiteral("\\c");
        else if (c == u'=')
            out += QStringLiteral("\\e");
        else
            out += c;
    }
    return out;
}

QString encoded(const odbc::Value& v)
{
    if (odbc::isNull(v))
        return QStringLiteral("N");
    if (const auto* i = std::get_if<qint32>(&v))
        return u'i' + QString::number(*i);
    return u't' + escaped(std::get<QString>(v));
}

QString encoded(const Row& row)
{
    QStringList parts;
    for (const odbc::Value& v : row)
        parts << encoded(v);
    return parts.join(u'|');
}

// --- what a clerk does -----------------------------------------------------

// The rows each clerk reads before the clock: by default every one, as a
// clerk's list stands once its first "Novo" has read the rest (the program
// reads every row before it appends one; the raw clerk would not), so that
// both kinds time the same steady state. VARNELO_CLERKS_ROWS=N reads N.
int listedRows()
{
    const int rows = qEnvironmentVariableIntValue("VARNELO_CLERKS_ROWS");
    return rows > 0 ? rows : std::numeric_limits<int>::max();
}

// The clerk's choices: the same actions for ours and raw (one stream), the
// answers to what it is asked from another (they come as the race has it).
struct Choices
{
    explicit Choices(int clerk) : actions(1000 + clerk), answers(5000 + clerk) {}
    std::mt19937_64 actions;
    std::mt19937_64 answers;
    double action() { return std::uniform_real_distribution<double>(0, 1)(actions); }
    int below(int n) { return int(std::uniform_int_distribution<int>(0, n - 1)(actions)); }
    double answer() { return std::uniform_real_distribution<double>(0, 1)(answers); }
};

enum class Action
{
    Update,
    NewCustomer,
    Delete
};

// One action of the clerk's, as the log keeps it.
struct Entry
{
    char kind = 'U'; // U an update, I an insert, D a deletion
    qint64 seq = 0;
    qint32 code = 0;
    QString result; // saved, cancelled, declined, failed, gone
    int field = -1; // the field changed
    QString read;   // the row as Alterar (or the list) read it
    QString box;    // the last conflict box: its stored values, by field
    QString answer; // to that box
    QString after;  // the row after the save
    qint64 micros = -1;
    qint64 follows = -1; // an insert: the deletion of the same customer it follows
};

QString line(const Entry& e)
{
    return QStringLiteral("%1\t%2\t%3\t%4\t%5\t%6\t%7\t%8\t%9\t%10\t%11\n")
        .arg(QChar::fromLatin1(e.kind))
        .arg(e.seq)
        .arg(e.code)
        .arg(e.result)
        .arg(e.field)
        .arg(e.read, e.box, e.answer.isEmpty() ? QStringLiteral("-") : e.answer, e.after)
        .arg(e.micros)
        .arg(e.follows);
}

// What both kinds of clerk share: the rows read, the plan of actions, the log.
class Clerk
{
public:
    Clerk(int clerk, char tag, const QString& dir)
        : m_clerk(clerk), m_tag(tag), m_dir(dir), m_choices(clerk),
          m_log(QStringLiteral("%1/clerk.%2").arg(dir).arg(clerk))
    {
        if (!m_log.open(QIODevice::WriteOnly | QIODevice::Truncate))
            fail(QStringLiteral("cannot write %1").arg(m_log.fileName()));
    }
    virtual ~Clerk() = default;

    void run(double seconds)
    {
        setUp();
        waitForGo();
        const double cpu0 = cpuSeconds();
        QElapsedTimer wall;
        wall.start();
        long saves = 0;
        while (wall.nsecsElapsed() < qint64(seconds * 1e9))
            saves += act() ? 1 : 0;
        const double cpu = cpuSeconds() - cpu0;
        const double elapsed = wall.nsecsElapsed() / 1e9;
        m_log.write(m_text.toUtf8());
        m_log.close();
        std::printf("%ld %.6f %.6f\n", saves, cpu, elapsed);
    }

protected:
    virtual void setUp() = 0;
    virtual int rowCount() const = 0;
    virtual qint32 codeAt(int index) const = 0;
    // Each true when told saved.
    virtual bool update(int index, int field, const QString& value, Entry& e) = 0;
    virtual bool insert(const Row& row, Entry& e) = 0;
    virtual bool remove(int index, Entry& e) = 0;

    // Of the rows read: one of the hot ten (where it is now), else any other.
    std::optional<int> pick(bool hot)
    {
        const int rows = rowCount();
        if (!hot)
            return rows > kHot ? std::optional<int>(kHot + m_choices.below(rows - kHot))
                               : std::nullopt;
        const qint32 code = 1 + m_choices.below(kHot);
        for (int i = 0; i < std::min(rows, kHot + 2); ++i)
            if (codeAt(i) == code)
                return i;
        // One deleted and made again is at the end.
        for (int i = rows - 1; i >= std::max(0, rows - 200); --i)
            if (codeAt(i) == code)
                return i;
        return std::nullopt;
    }

    // A value no other save writes: the clerk, the kind of run, the count.
    QString fresh(const QString& what)
    {
        return QStringLiteral("%1 %2%3-%4")
            .arg(what)
            .arg(QChar::fromLatin1(m_tag))
            .arg(m_clerk)
            .arg(++m_values);
    }

    Row newRow(qint32 code, const QString& name)
    {
        return {code,
                name,
                fresh(QStringLiteral("Rua Nova")),
                QStringLiteral("10"),
                fresh(QStringLiteral("Bairro")),
                fresh(QStringLiteral("Cidade")),
                QStringLiteral("89801-000"),
                qint32(35)};
    }

    // For the conflict box of a field both changed: "Gravar o meu", "Manter
    // o gravado" or "Cancelar"; for a deletion of a changed row, Yes or No;
    // for a name already stored, Yes or No.
    QString answerBoth()
    {
        const double a = m_choices.answer();
        return a < 0.4   ? QStringLiteral("mine")
               : a < 0.7 ? QStringLiteral("stored")
                         : QStringLiteral("cancel");
    }
    bool answerYes(double yes) { return m_choices.answer() < yes; }

    Choices m_choices;
    int m_clerk;

private:
    void waitForGo()
    {
        QFile ready(QStringLiteral("%1/ready.%2").arg(m_dir).arg(m_clerk));
        if (!ready.open(QIODevice::WriteOnly))
            fail(QStringLiteral("cannot write %1").arg(ready.fileName()));
        ready.close();
        const QString go = m_dir + QStringLiteral("/go");
        for (int i = 0; !QFile::exists(go); ++i) {
            if (i > 60'000)
                fail(QStringLiteral("no go after a minute"));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    // One action; true when it was a save told saved.
    bool act()
    {
        Entry e;
        e.seq = ++m_seq;
        const double a = m_choices.action();
        const Action what = a < 0.03   ? Action::NewCustomer
                            : a < 0.05 ? Action::Delete
                                       : Action::Update;
        const bool hot = m_choices.action() < 0.2;
        bool saved = false;
        if (what == Action::NewCustomer) {
            // One in five with a name already stored, so that the question comes.
            const qint32 code = 2'000'000 + m_clerk * 100'000 + int(++m_inserted);
            const QString name =
                m_choices.action() < 0.2
                    ? QStringLiteral("Cliente de teste número %1").arg(11 + m_choices.below(1000))
                    : fresh(QStringLiteral("Cliente novo"));
            e.kind = 'I';
            e.code = code;
            saved = insert(newRow(code, name), e);
        } else {
            const std::optional<int> index = pick(hot);
            if (!index)
                return false;
            e.code = codeAt(*index);
            if (what == Action::Delete) {
                e.kind = 'D';
                saved = remove(*index, e);
                // A hot customer deleted is made again at once, as a clerk
                // would who deleted the wrong one.
                if (saved && e.code <= kHot) {
                    write(e);
                    Entry again;
                    again.kind = 'I';
                    again.seq = ++m_seq;
                    again.code = e.code;
                    again.follows = e.seq;
                    const bool made =
                        insert(newRow(e.code, fresh(QStringLiteral("Cliente quente"))), again);
                    write(again);
                    return made;
                }
            } else {
                const int field = kEditable[m_choices.below(int(std::size(kEditable)))];
                static const char* const what[] = {"", "Nome", "Rua", "", "Bairro", "Cidade"};
                e.field = field;
                saved = update(*index, field, fresh(QString::fromLatin1(what[field])), e);
            }
        }
        write(e);
        return saved;
    }

    void write(const Entry& e) { m_text += line(e); }

    char m_tag;
    QString m_dir;
    QFile m_log;
    QString m_text; // written at the end: no file writes while measured
    qint64 m_seq = 0;
    qint64 m_values = 0;
    qint64 m_inserted = 0;
};

qint64 microsSince(const QElapsedTimer& t)
{
    return t.nsecsElapsed() / 1000;
}

// --- the program's own data module -----------------------------------------

// As the program waits between the user's actions: until it is idle, its
// read transactions ended.
void idleAsBetweenActions()
{
    if (gui::operations().idle())
        return;
    QEventLoop loop;
    const QMetaObject::Connection watch =
        QObject::connect(QAbstractEventDispatcher::instance(),
                         &QAbstractEventDispatcher::aboutToBlock, &loop, [&loop] {
                             if (gui::operations().idle())
                                 loop.quit();
                         });
    loop.exec();
    QObject::disconnect(watch);
}

class OursClerk final : public Clerk
{
public:
    OursClerk(int clerk, const QString& dir) : Clerk(clerk, 'O', dir)
    {
        dm.pqcODBCVarnelo.setSettingsSource([] {
            dataset::ConnectionSettings s;
            s.userName = QString::fromLatin1(kClerkRole);
            return s;
        });
        const auto original = dm.qryCliente.onConflict;
        dm.qryCliente.onConflict = [this, original](const dataset::QueryDataset& d,
                                                    const dataset::Conflict& c) {
            m_conflict = c;
            const dataset::ConflictAnswer a = original(d, c);
            m_answer = a;
            return a;
        };
        // The boxes, answered as a clerk would.
        gui::setResponder([this](const gui::MessageRequest& r) {
            if (r.text.startsWith(QString::fromUtf8("Outro usuário gravou"))) {
                const QString a = answerBoth();
                return a == u"mine"     ? QMessageBox::Yes
                       : a == u"stored" ? QMessageBox::No
                                        : QMessageBox::Cancel;
            }
            if (r.text.startsWith(QString::fromUtf8("Outro usuário alterou")))
                return answerYes(0.5) ? QMessageBox::Yes : QMessageBox::No;
            if (r.text.startsWith(QString::fromUtf8("Já exist")))
                return answerYes(0.7) ? QMessageBox::Yes : QMessageBox::No;
            if (r.kind == gui::MessageRequest::ErrorReport)
                fail(QStringLiteral("error report: %1").arg(r.text));
            return r.defaultButton;
        });
    }

protected:
    void setUp() override
    {
        {
            gui::OperationScope scope;
            dm.pqcODBCVarnelo.open();
            q.open();
            const int rows = listedRows();
            while (q.rowCount() < rows && q.canFetchMore())
                q.fetchMore();
            q.first();
            // The held list's first commit makes the server finish its
            // query: paid here, before the clock, as the raw clerk pays it.
            q.refreshCurrent();
        }
        idleAsBetweenActions();
    }
    int rowCount() const override { return q.rowCount(); }
    qint32 codeAt(int index) const override
    {
        const odbc::Value v = q.value(index, 0);
        const auto* i = std::get_if<qint32>(&v);
        return i ? *i : -1;
    }

    Row current() const
    {
        Row r;
        for (int i = 0; i < kColumns; ++i)
            r << q.currentValue(i);
        return r;
    }

    // The box's stored values, by field.
    QString boxOf(const dataset::Conflict& c) const
    {
        QStringList parts;
        for (const auto& item : c.fields)
            for (int i = 0; i < q.fieldCount(); ++i)
                if (q.field(i)->displayLabel() == item.label)
                    parts << QStringLiteral("%1=%2").arg(i).arg(encoded(item.stored));
        return (c.kind == dataset::Conflict::ChangedDeleted ? QStringLiteral("D:")
                                                            : QStringLiteral("B:")) +
               parts.join(u',');
    }

    void beforeSave()
    {
        m_conflict.reset();
        m_answer.reset();
    }
    void afterSave(Entry& e)
    {
        if (m_conflict) {
            e.box = boxOf(*m_conflict);
            e.answer = *m_answer == dataset::ConflictAnswer::Mine     ? QStringLiteral("mine")
                       : *m_answer == dataset::ConflictAnswer::Stored ? QStringLiteral("stored")
                                                                      : QStringLiteral("cancel");
        }
    }

    // Salvar's handler, its error kept for the log; the change is then
    // dropped, as "Fechar" drops it.
    template <typename Save> bool saving(Entry& e, Save save)
    {
        beforeSave();
        QElapsedTimer t;
        t.start();
        bool told = false;
        try {
            gui::OperationScope scope;
            told = save();
            e.result = told ? QStringLiteral("saved") : QStringLiteral("declined");
        } catch (const core::Cancelled&) {
            e.result = QStringLiteral("cancelled");
        } catch (const core::Error& err) {
            e.result = QStringLiteral("failed");
        }
        e.micros = microsSince(t);
        afterSave(e);
        if (told)
            e.after = encoded(current());
        if (q.isEditing())
            q.cancel();
        if (q.pendingCount() > 0)
            q.cancelUpdates();
        idleAsBetweenActions();
        return told;
    }

    bool update(int index, int field, const QString& value, Entry& e) override
    {
        q.setCurrentRow(index);
        bool there = false;
        {
            gui::OperationScope scope; // "Alterar"
            there = q.refreshCurrent();
        }
        idleAsBetweenActions();
        if (!there) {
            e.result = QStringLiteral("gone");
            return false;
        }
        e.read = encoded(current());
        q.edit();
        q.field(field)->setValue(value);
        return saving(e, [&] { return dm.gravarCliente(); });
    }

    bool insert(const Row& row, Entry& e) override
    {
        q.append();
        for (int i = 0; i < kColumns; ++i)
            q.field(i)->setValue(row[i]);
        return saving(e, [&] { return dm.gravarCliente(); });
    }

    bool remove(int index, Entry& e) override
    {
        q.setCurrentRow(index);
        e.read = encoded(current());
        return saving(e, [&] {
            q.remove();
            // Declined at the box: the row stays, as stored now.
            return !(m_answer && *m_answer == dataset::ConflictAnswer::Stored);
        });
    }

private:
    TdmlPrincipal dm;
    dataset::QueryDataset& q = dm.qryCliente;
    std::optional<dataset::Conflict> m_conflict;
    std::optional<dataset::ConflictAnswer> m_answer;
};

// --- the same statements through the driver --------------------------------

const QString kColumnsList = QStringLiteral(
    "\"cli_cod\",\"cli_nom\",\"cli_lgd\",\"cli_num\",\"cli_bai\",\"cli_mun\",\"cli_cep\","
    "\"est_cod\"");

class RawClerk final : public Clerk
{
public:
    RawClerk(int clerk, const QString& dir) : Clerk(clerk, 'R', dir) {}

protected:
    void setUp() override
    {
        c = std::make_unique<odbc::Connection>(odbc::Environment::shared());
        c->connect(
            QStringLiteral("DSN=PostgreSQL35W;UID=%1;PWD=;").arg(QString::fromLatin1(kClerkRole)),
            "");
        c->setAutocommit(false);
        list = std::make_unique<odbc::Statement>(*c);
        list->execute(QStringLiteral("select * from \"Cliente\""));
        const int want = listedRows();
        while (int(rows.size()) < want && list->fetch())
            rows.push_back(readRow(*list));
        c->commit();
        read = std::make_unique<odbc::Statement>(*c);
        read->prepare(
            QStringLiteral("select %1 from \"Cliente\" where (\"cli_cod\"= ?)").arg(kColumnsList));
        lock = std::make_unique<odbc::Statement>(*c);
        lock->prepare(
            QStringLiteral(
                "select %1,txid_current() from \"Cliente\" where (\"cli_cod\"= ?) for update")
                .arg(kColumnsList));
        updateStatement = std::make_unique<odbc::Statement>(*c);
        updateStatement->prepare(QStringLiteral(
            "update \"Cliente\" set \"cli_cod\"=?,\"cli_nom\"=?,\"cli_lgd\"=?,\"cli_num\"=?,"
            "\"cli_bai\"=?,\"cli_mun\"=?,\"cli_cep\"=?,\"est_cod\"=? where (\"cli_cod\"= ?)"));
        insertStatement = std::make_unique<odbc::Statement>(*c);
        insertStatement->prepare(
            QStringLiteral("insert into \"Cliente\" (%1) values (?,?,?,?,?,?,?,?)")
                .arg(kColumnsList));
        deleteStatement = std::make_unique<odbc::Statement>(*c);
        deleteStatement->prepare(QStringLiteral("delete from \"Cliente\" where cli_cod = ?"));
        transactionId = std::make_unique<odbc::Statement>(*c);
        nameCheck = std::make_unique<odbc::Statement>(*c);
        const dataset::ParsedStatement check = nameCheckStatement();
        nameCheck->prepare(check.sql);
        nameParameters = check.parameters;
        byKey(*read, codeAt(0)); // the held list's first commit, before the clock
        commit();
    }
    int rowCount() const override { return int(rows.size()); }
    qint32 codeAt(int index) const override
    {
        const auto* i = std::get_if<qint32>(&rows[size_t(index)][0]);
        return i ? *i : -1;
    }

    // The text the data module's name check sends (on a UTF-8 database), and
    // which of its parameters is the name (else the customer's own code).
    static dataset::ParsedStatement nameCheckStatement()
    {
        const dataset::Folding folding = dataset::Folding::Accents;
        const QString sameName =
            QStringLiteral("%1 = %2 and cli_cod is distinct from :proprio")
                .arg(dataset::foldedExpression(QStringLiteral("cli_nom"), folding),
                     dataset::foldedExpression(QStringLiteral(":nome"), folding));
        return dataset::parseParameters(dataset::joinStatement({
            QStringLiteral("values (%1,").arg(dataset::Connection::transactionIdColumn()),
            R"(        (select string_agg(concat_ws(' - ', cli_cod, cli_nom,)",
            R"(                                     nullif(concat_ws('/', cli_mun, est_sgl), '')),)",
            R"(                           E'\n'))",
            QStringLiteral(
                "           from (select cli_cod, cli_nom, cli_mun, est_cod from \"Cliente\""
                " where %1 limit 5) c")
                .arg(sameName),
            R"(           left join lateral)",
            R"(                (select est_sgl from "Estado" e where e.est_cod = c.est_cod limit 1) e)",
            R"(             on true),)",
            QStringLiteral(
                "        (select count(*)::integer from (select 1 from \"Cliente\" where %1"
                " limit 6) m))")
                .arg(sameName),
        }));
    }

    static Row readRow(odbc::Statement& s)
    {
        Row r{s.integer(1)};
        for (int i = 2; i <= 7; ++i)
            r << s.text(i);
        r << s.integer(8);
        return r;
    }

    static QList<odbc::Parameter> parameters(const Row& row)
    {
        QList<odbc::Parameter> p;
        for (int i = 0; i < kColumns; ++i)
            p << odbc::Parameter{row[i], i == 0 || i == 7 ? odbc::ValueType::Integer
                                                          : odbc::ValueType::Text};
        return p;
    }

    std::optional<Row> byKey(odbc::Statement& s, qint32 code, QString* id = nullptr)
    {
        s.execute(QList<odbc::Parameter>{{code, odbc::ValueType::Integer}});
        std::optional<Row> found;
        if (s.fetch()) {
            found = readRow(s);
            if (id)
                if (const odbc::Value v = s.text(9); const auto* t = std::get_if<QString>(&v))
                    *id = *t;
        }
        s.closeCursor();
        return found;
    }

    // The name's check, in the transaction of the save that follows when it
    // finds none: true when customers of that name are stored.
    bool sameName(const odbc::Value& name, const odbc::Value& own)
    {
        QList<odbc::Parameter> values;
        for (const QString& p : nameParameters)
            values << (p == u"nome" ? odbc::Parameter{name, odbc::ValueType::Text}
                                    : odbc::Parameter{own, odbc::ValueType::Integer});
        nameCheck->execute(values);
        int count = 0;
        if (nameCheck->fetch()) {
            id = std::get<QString>(nameCheck->text(1));
            nameCheck->text(2);
            if (const odbc::Value n = nameCheck->integer(3); !odbc::isNull(n))
                count = std::get<qint32>(n);
        }
        nameCheck->closeCursor();
        return count > 0;
    }

    void learnId()
    {
        if (!id.isEmpty())
            return;
        transactionId->executeDirect(QStringLiteral("values (txid_current()::text)"));
        if (transactionId->fetch())
            id = std::get<QString>(transactionId->text(1));
        transactionId->closeCursor();
    }
    void commit()
    {
        c->commit();
        id.clear();
    }
    void rollback()
    {
        c->rollback();
        id.clear();
    }

    template <typename Save> bool saving(Entry& e, Save save)
    {
        QElapsedTimer t;
        t.start();
        bool told = false;
        try {
            e.result = save(told);
        } catch (const core::Error&) {
            rollback();
            e.result = QStringLiteral("failed");
        }
        e.micros = microsSince(t);
        return told;
    }

    bool update(int index, int field, const QString& value, Entry& e) override
    {
        Row& row = rows[size_t(index)];
        const qint32 code = codeAt(index);
        std::optional<Row> now = byKey(*read, code); // "Alterar"
        commit();
        if (!now) {
            rows.erase(rows.begin() + index);
            e.result = QStringLiteral("gone");
            return false;
        }
        row = *now;
        e.read = encoded(row);
        Row base = row, edited = row;
        edited[field] = value;
        return saving(e, [&](bool& told) {
            if (field == 1 && sameName(edited[1], code)) {
                commit();
                if (!answerYes(0.7))
                    return QStringLiteral("declined");
            }
            for (;;) {
                const std::optional<Row> stored = byKey(*lock, code, &id);
                if (!stored) {
                    commit();
                    return QStringLiteral("failed");
                }
                Row sent = edited;
                if (*stored != base) {
                    QList<int> clashes;
                    for (int i = 0; i < kColumns; ++i) {
                        if (edited[i] == base[i])
                            sent[i] = (*stored)[i];
                        else if ((*stored)[i] != base[i] && (*stored)[i] != edited[i])
                            clashes << i;
                    }
                    if (!clashes.isEmpty()) {
                        commit(); // the user is asked with no transaction open
                        QStringList parts;
                        for (const int i : clashes)
                            parts << QStringLiteral("%1=%2").arg(i).arg(encoded((*stored)[i]));
                        e.box = QStringLiteral("B:") + parts.join(u',');
                        e.answer = answerBoth();
                        if (e.answer == u"cancel")
                            return QStringLiteral("cancelled");
                        if (e.answer == u"stored")
                            for (const int i : clashes)
                                edited[i] = (*stored)[i];
                        for (int i = 0; i < kColumns; ++i)
                            if (edited[i] == base[i])
                                edited[i] = (*stored)[i];
                        base = *stored;
                        continue;
                    }
                }
                QList<odbc::Parameter> p = parameters(sent);
                p << odbc::Parameter{code, odbc::ValueType::Integer};
                updateStatement->execute(p);
                if (updateStatement->rowCount() != 1)
                    fail(QStringLiteral("the update found no row"));
                commit();
                row = sent;
                e.after = encoded(sent);
                told = true;
                return QStringLiteral("saved");
            }
        });
    }

    bool insert(const Row& row, Entry& e) override
    {
        return saving(e, [&](bool& told) {
            if (sameName(row[1], odbc::Value())) {
                commit();
                if (!answerYes(0.7))
                    return QStringLiteral("declined");
            }
            insertStatement->execute(parameters(row));
            learnId();
            commit();
            rows.push_back(row);
            e.after = encoded(row);
            told = true;
            return QStringLiteral("saved");
        });
    }

    bool remove(int index, Entry& e) override
    {
        const qint32 code = codeAt(index);
        Row base = rows[size_t(index)];
        e.read = encoded(base);
        return saving(e, [&](bool& told) {
            for (;;) {
                const std::optional<Row> stored = byKey(*lock, code, &id);
                if (!stored) {
                    // Gone already: nothing to delete.
                    commit();
                    rows.erase(rows.begin() + index);
                    told = true;
                    return QStringLiteral("saved");
                }
                if (*stored != base) {
                    commit();
                    QStringList parts;
                    for (int i = 0; i < kColumns; ++i)
                        parts << QStringLiteral("%1=%2").arg(i).arg(encoded((*stored)[i]));
                    e.box = QStringLiteral("D:") + parts.join(u',');
                    const bool yes = answerYes(0.5);
                    e.answer = yes ? QStringLiteral("mine") : QStringLiteral("stored");
                    if (!yes) {
                        rows[size_t(index)] = *stored;
                        return QStringLiteral("declined");
                    }
                    base = *stored;
                    continue;
                }
                deleteStatement->execute(QList<odbc::Parameter>{{code, odbc::ValueType::Integer}});
                commit();
                rows.erase(rows.begin() + index);
                told = true;
                return QStringLiteral("saved");
            }
        });
    }

private:
    std::unique_ptr<odbc::Connection> c;
    std::unique_ptr<odbc::Statement> list, read, lock, updateStatement, insertStatement,
        deleteStatement, transactionId, nameCheck;
    std::vector<Row> rows;
    QStringList nameParameters;
    QString id; // the open transaction's
};

// --- the check --------------------------------------------------------------

using Table = std::map<qint32, QString>; // code, row encoded

void snapshot(const QString& file)
{
    odbc::Connection c(odbc::Environment::shared());
    c.connect("DSN=PostgreSQL35W;UID=postgres;PWD=;", "");
    odbc::Statement s(c);
    s.execute(QStringLiteral("select %1 from \"Cliente\"").arg(kColumnsList));
    QFile out(file);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        fail(QStringLiteral("cannot write %1").arg(file));
    QTextStream text(&out);
    while (s.fetch()) {
        Row r{s.integer(1)};
        for (int i = 2; i <= 7; ++i)
            r << s.text(i);
        r << s.integer(8);
        text << encoded(r) << '\n';
    }
}

Table readTable(const QString& file)
{
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly))
        fail(QStringLiteral("cannot read %1").arg(file));
    Table t;
    for (const QByteArray& l : in.readAll().split('\n')) {
        if (l.isEmpty())
            continue;
        const QString row = QString::fromUtf8(l);
        t[row.section(u'|', 0, 0).mid(1).toInt()] = row;
    }
    return t;
}

QStringList split(const QString& row)
{
    return row.split(u'|');
}

struct Save
{
    int clerk;
    Entry e;
    QString saw;  // the row the save found stored (empty: none)
    QString sent; // what it left stored (empty: none)
};

// What the save found stored when it sent: the row after it, but in the field
// it changed, what it read there, or the box's stored value when a box came.
QString sawOf(const Entry& e)
{
    if (e.kind == 'I')
        return {};
    if (e.kind == 'D') {
        if (!e.box.startsWith(QStringLiteral("D:")))
            return e.read;
        QStringList fields = split(e.read);
        for (const QString& item : e.box.mid(2).split(u',', Qt::SkipEmptyParts))
            fields[item.section(u'=', 0, 0).toInt()] = item.section(u'=', 1);
        return fields.join(u'|');
    }
    QStringList saw = split(e.after), read = split(e.read);
    saw[e.field] = read[e.field];
    if (e.box.startsWith(QStringLiteral("B:")))
        for (const QString& item : e.box.mid(2).split(u',', Qt::SkipEmptyParts))
            saw[item.section(u'=', 0, 0).toInt()] = item.section(u'=', 1);
    return saw.join(u'|');
}

// A deletion without a box found the row as it was read, or found it gone
// already (and deleted nothing, which is told as done): what it found is
// not known, and it is left out of what the saves found stored. One with a
// box found what the box showed.
bool foundKnown(const Save& s)
{
    return s.e.kind != 'D' || !s.e.box.isEmpty();
}

// Of the deletions that found `row` stored, all but one found it gone
// already: they deleted nothing.
long deletions(const std::vector<Save>& list, const QString& row)
{
    long n = 0;
    for (const Save& s : list)
        n += s.e.kind == 'D' && foundKnown(s) && s.saw == row ? 1 : 0;
    return std::max(0L, n - 1);
}

int check(const QString& before, const QString& after, const QString& dir)
{
    const Table initial = readTable(before), final = readTable(after);
    std::map<qint32, std::vector<Save>> byCode;
    long saves = 0;
    double perSecond = 0, cpu = 0;
    std::vector<qint64> times;
    for (int clerk = 0;; ++clerk) {
        QFile log(QStringLiteral("%1/clerk.%2").arg(dir).arg(clerk));
        QFile result(QStringLiteral("%1/result.%2").arg(dir).arg(clerk));
        if (!log.open(QIODevice::ReadOnly))
            break;
        if (!result.open(QIODevice::ReadOnly))
            fail(QStringLiteral("clerk %1 printed no result").arg(clerk));
        const QStringList r = QString::fromUtf8(result.readAll()).split(u' ');
        if (r.size() != 3)
            fail(QStringLiteral("clerk %1's result is not three figures").arg(clerk));
        saves += r[0].toLong();
        cpu += r[1].toDouble();
        perSecond += r[0].toDouble() / r[2].toDouble();
        for (const QByteArray& l : log.readAll().split('\n')) {
            if (l.isEmpty())
                continue;
            const QStringList f = QString::fromUtf8(l).split(u'\t');
            Entry e;
            e.kind = f[0][0].toLatin1();
            e.seq = f[1].toLongLong();
            e.code = f[2].toInt();
            e.result = f[3];
            e.field = f[4].toInt();
            e.read = f[5];
            e.box = f[6];
            e.answer = f[7];
            e.after = f[8];
            e.micros = f[9].toLongLong();
            e.follows = f[10].toLongLong();
            if (e.result == u"saved") {
                times.push_back(e.micros);
                // "Manter o gravado": nothing of the clerk's was sent, and
                // the row after it is the others' to answer for.
                if (e.kind == 'U' && e.answer == u"stored")
                    continue;
                Save s{clerk, e, sawOf(e), e.kind == 'D' ? QString() : e.after};
                byCode[e.code].push_back(std::move(s));
            }
        }
    }
    if (times.empty())
        fail(QStringLiteral("no save was made"));
    // Every change told saved is in the table, or a later save found it
    // stored and replaced it (merged, or through the box); a save that
    // replaced what it did not find stored overwrote another's unseen.
    long lost = 0, unseen = 0;
    for (const auto& [code, list] : byCode) {
        // What the saves found stored and replaced: every one, and those
        // whose finding is known (for two saves that replaced one row).
        std::multiset<QString> seen, changed;
        std::set<QString> made;
        for (const Save& s : list) {
            if (!s.saw.isEmpty() && s.saw != s.sent) {
                seen.insert(s.saw);
                if (foundKnown(s))
                    changed.insert(s.saw);
            }
            if (!s.sent.isEmpty())
                made.insert(s.sent);
        }
        const auto start = initial.find(code);
        const auto end = final.find(code);
        for (const Save& s : list) {
            if (s.e.kind == 'D') {
                // Told deleted, yet the row is there as the deletion found it
                // (a customer made again since holds other values).
                if (end != final.end() && end->second == s.saw) {
                    ++lost;
                    std::fprintf(stderr, "lost: clerk %d's deletion %lld of customer %d\n", s.clerk,
                                 s.e.seq, code);
                }
            } else if (s.saw != s.sent && !(end != final.end() && end->second == s.sent) &&
                       !seen.count(s.sent)) {
                ++lost;
                std::fprintf(stderr, "lost: clerk %d's save %lld of customer %d\n", s.clerk,
                             s.e.seq, code);
            }
            // What it found stored must be what a save made, or the row as it was.
            if (!s.saw.isEmpty() && !made.count(s.saw) &&
                !(start != initial.end() && start->second == s.saw)) {
                ++unseen;
                std::fprintf(stderr, "unseen: clerk %d's save %lld of customer %d found %s\n",
                             s.clerk, s.e.seq, code, qPrintable(s.saw));
            }
        }
        // Two saves that changed the same stored row: the later replaced
        // the earlier's unseen.
        for (auto it = changed.begin(); it != changed.end(); it = changed.upper_bound(*it))
            if (const auto n = changed.count(*it) - deletions(list, *it); n > 1) {
                unseen += long(n - 1);
                std::fprintf(stderr, "unseen: %ld saves of customer %d changed %s\n", long(n), code,
                             qPrintable(*it));
            }
    }
    std::sort(times.begin(), times.end());
    const auto at = [&](double p) {
        return times[std::min(times.size() - 1, size_t(p * double(times.size())))] / 1000.0;
    };
    std::printf("%ld %.1f %.3f %.3f %.4f %ld %ld\n", saves, perSecond, at(0.5), at(0.99),
                cpu * 1000.0 / double(saves), lost, unseen);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    gui::Application app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    try {
        if (args.size() == 4 && (args[0] == u"ours" || args[0] == u"raw")) {
            const int clerk = args[1].toInt();
            std::unique_ptr<Clerk> c;
            if (args[0] == u"ours") {
                core::installWaitHost(&gui::operations()); // as the program runs
                c = std::make_unique<OursClerk>(clerk, args[3]);
            } else {
                c = std::make_unique<RawClerk>(clerk, args[3]);
            }
            c->run(args[2].toDouble());
            return 0;
        }
        if (args.size() == 2 && args[0] == u"snapshot") {
            snapshot(args[1]);
            return 0;
        }
        if (args.size() == 4 && args[0] == u"check")
            return check(args[1], args[2], args[3]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "varnelo_clerks: %s\n", e.what());
        return 1;
    }
    std::fprintf(stderr, "usage: varnelo_clerks ours|raw CLERK SECONDS DIR | snapshot FILE | "
                         "check BEFORE AFTER DIR\n");
    return 2;
}
