#pragma once

// Another client's transaction, held open by a psql of its own while a test
// runs: a row it locks, or the pooled server connection it keeps. Rolled
// back when the test says so, or when it goes.

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <string>

namespace testsupport {

class HeldTransaction
{
public:
    // `connection`: psql's options for where to connect (the environment's
    // server when empty).
    explicit HeldTransaction(const QStringList& connection = {})
    {
        m_psql.start("psql",
                     QStringList{"-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1"} + connection);
    }
    ~HeldTransaction() { rollback(); }
    HeldTransaction(const HeldTransaction&) = delete;
    HeldTransaction& operator=(const HeldTransaction&) = delete;

    // Begins the transaction and runs `sql` in it; true once its output
    // holds `expected`.
    [[nodiscard]] bool begin(const QString& sql, const QByteArray& expected)
    {
        if (!m_psql.waitForStarted())
            return false;
        m_psql.write("begin;\n" + sql.toUtf8() + '\n');
        while (!m_said.contains(expected) && m_psql.waitForReadyRead(30000))
            m_said += m_psql.readAllStandardOutput();
        return m_said.contains(expected);
    }
    // What it printed so far.
    QString said() const { return QString::fromUtf8(m_said); }
    // What psql said went wrong, for a failed begin().
    std::string errors() { return m_psql.readAllStandardError().toStdString(); }

    // Ends the transaction and psql; true once psql has ended.
    bool rollback()
    {
        if (m_psql.state() == QProcess::NotRunning)
            return true;
        m_psql.write("rollback;\n");
        m_psql.closeWriteChannel();
        return m_psql.waitForFinished(30000);
    }

private:
    QProcess m_psql;
    QByteArray m_said;
};

} // namespace testsupport
