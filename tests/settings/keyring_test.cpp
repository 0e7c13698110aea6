// The real credential store: run by with-keyring, on a private D-Bus message
// bus with an unlocked gnome-keyring-daemon of its own.

#include "dataset/connection.h"
#include "odbc/error.h"
#include "odbc/statement.h"
#include "settings/keychainstore.h"
#include "settings/programsettings.h"
#include "settingsfixture.h"
#include "support/testdatabase.h"

#include <QFile>
#include <csignal>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using settings::PasswordLookup;
using settingstest::CommandResult;
using settingstest::ConfigDir;
using settingstest::runCommand;
using testsupport::psql;

namespace {

// A role that can log in only with its password: the password file holds the
// postgres user's alone.
class KeyringTest : public ::testing::Test
{
protected:
    // Put into the SQL without quotes, so it must stay a plain lower-case name.
    static constexpr const char* role = "varnelo_keyring";
    // The characters ; } and = have a meaning in ODBC connection strings, so a login with this
    // password shows that it is quoted properly. It must not hold a single quote, because SetUp()
    // puts it between quotes in SQL.
    static constexpr const char* password = "Kr7;Distinctive}Keyring=Secret";
    // SetUp() writes only the user name, so the data source stays the default one, and this must
    // name the same.
    const QString key = settings::passwordKey("PostgreSQL35W", role);
    settings::KeychainStore store{std::chrono::seconds(20)};
    ConfigDir dir;

    void SetUp() override
    {
        testsupport::requireDatabase();
        // A fatal failure in SetUp() keeps the test body from running, so no test goes on without
        // a message bus.
        ASSERT_FALSE(qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            << "run through tests/settings/with-keyring";
        // Drops the role first, in case an interrupted run left it behind.
        psql(QString("drop role if exists %1; create role %1 login password '%2'")
                 .arg(role, password));
        ConfigDir::write(dir.userFile(), QString("[Connection]\nUserName=%1\n").arg(role));
    }
    void TearDown() override
    {
        // Also runs when a test has already removed the entry, so removing what is not there must
        // do no harm.
        store.remove(key);
        psql(QString("drop role if exists %1").arg(role));
    }

    // The keyring's own files: the password is in them only encrypted.
    static QByteArray keyringFiles()
    {
        return settingstest::contentsBelow(qEnvironmentVariable("XDG_DATA_HOME"));
    }
};

// Follows a password all the way: from the store into connectionSettings(), from there into a
// connection, and to the server, which names the role that logged in.
TEST_F(KeyringTest, StoredPasswordOpensTheConnection)
{
    // NotFound, not Unavailable: the store answers and has no entry yet.
    EXPECT_EQ(store.find(key).status, PasswordLookup::Status::NotFound);
    store.store(key, password);

    const dataset::ConnectionSettings s = settings::connectionSettings();
    EXPECT_EQ(s.userName, role);
    EXPECT_EQ(s.password, password);
    dataset::Connection c;
    c.settings() = s;
    // An ASSERT, since the statement below needs the open connection.
    ASSERT_NO_THROW(c.open());
    odbc::Statement st(c.handle());
    st.execute("select current_user");
    ASSERT_TRUE(st.fetch());
    EXPECT_EQ(std::get<QString>(st.text(1)), role);

    store.remove(key);
    EXPECT_EQ(store.find(key).status, PasswordLookup::Status::NotFound);
    EXPECT_TRUE(settings::connectionSettings().password.isEmpty());
    // Gives the next check its meaning: if no files were read, the password would not be found in
    // them either.
    EXPECT_FALSE(keyringFiles().isEmpty());
    EXPECT_FALSE(keyringFiles().contains(password));
}

TEST_F(KeyringTest, CommandStoresTestsAndRemovesThePassword)
{
    const QProcessEnvironment env = dir.environment();
    const QString wrong = "Wr0ng-Distinctive-Keyring";
    QString allOutput;
    auto run = [&](const QStringList& args, const QByteArray& input = {}) {
        const CommandResult r = runCommand(args, env, input);
        allOutput += r.out + r.err;
        return r;
    };

    // The newline ends the typed line and is no part of the password, as the lookup below shows.
    // The wrong password further down comes without one and is taken too.
    CommandResult r = run({"senha"}, QByteArray(password) + "\n");
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, "Senha guardada no chaveiro (" + key + ").\n");
    // Read by the test's own process, so the command did leave the password in the keyring.
    EXPECT_EQ(store.find(key).password, password);
    r = run({"mostrar"});
    EXPECT_TRUE(r.out.contains("Usuário: varnelo_keyring (de " + dir.userFile() + ")"))
        << r.out.toStdString();
    EXPECT_TRUE(r.out.contains("Senha: guardada no chaveiro (" + key + ")")) << r.out.toStdString();
    r = run({"testar"});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    // In the strings expected here, CommLog=0 and Debug=0 follow only where a password was given;
    // the string for postgres further down ends at the empty PWD.
    EXPECT_EQ(r.out, "Conexão bem-sucedida: DSN=PostgreSQL35W;UID=varnelo_keyring;PWD=" +
                         dataset::ConnectionSettings::passwordMask + ";CommLog=0;Debug=0;\n");

    // A wrong password fails with the program's message, masked.
    EXPECT_EQ(run({"senha"}, wrong.toUtf8()).exitCode, 0);
    // Storing again has replaced the right password under the same key, so the server now refuses
    // the login.
    r = run({"testar"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.startsWith("Could not connect with connection string "
                                 "\"DSN=PostgreSQL35W;UID=varnelo_keyring;PWD=" +
                                 dataset::ConnectionSettings::passwordMask +
                                 ";CommLog=0;Debug=0;\". "))
        << r.err.toStdString();

    r = run({"remover-senha"});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(store.find(key).status, PasswordLookup::Status::NotFound);
    EXPECT_TRUE(run({"mostrar"}).out.contains("Senha: nenhuma no chaveiro (" + key + ")"));
    EXPECT_EQ(run({"remover-senha"}).exitCode, 0) << "removing twice";
    // Now only the password file is left, and it has nothing for this role.
    r = run({"testar"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains("UID=varnelo_keyring;PWD=;")) << r.err.toStdString();
    // It has one for postgres, which the store has no entry for.
    EXPECT_EQ(run({"usuario", "postgres"}).exitCode, 0);
    // The key is made from the data source and the user name, so the change of user alone makes
    // the program look for another entry.
    r = run({"testar"});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, "Conexão bem-sucedida: DSN=PostgreSQL35W;UID=postgres;PWD=;\n");

    for (const QString& secret : {QString(password), wrong}) {
        EXPECT_FALSE(allOutput.contains(secret));
        EXPECT_FALSE(dir.allContents().contains(secret.toUtf8()));
        EXPECT_FALSE(keyringFiles().contains(secret.toUtf8()));
    }
}

TEST_F(KeyringTest, AStoreThatDoesNotAnswerCountsAsNotRunning)
{
    const pid_t daemon = qEnvironmentVariableIntValue("VARNELO_TEST_KEYRING_PID");
    // An unset variable reads as 0, and kill() with 0 would stop the whole process group, this
    // test included.
    ASSERT_GT(daemon, 0);
    store.store(key, password);
    // Stopped, it still owns the Secret Service's name but answers nothing.
    ASSERT_EQ(kill(daemon, SIGSTOP), 0);
    // A limit of its own: with the fixture's store the test would wait up to 20 seconds for the
    // silent daemon.
    settings::KeychainStore impatient(std::chrono::seconds(1));
    const PasswordLookup found = impatient.find(key);
    // Comes before all the checks. A daemon left stopped would hold up TearDown() and the tests
    // after this one.
    kill(daemon, SIGCONT);
    EXPECT_EQ(found.status, PasswordLookup::Status::Unavailable);
    EXPECT_TRUE(found.password.isEmpty());
    EXPECT_TRUE(found.reason.startsWith("o chaveiro não respondeu")) << found.reason.toStdString();
    // Answering again, it still has the password.
    EXPECT_EQ(store.find(key).password, password);
}

// Reads the terminal until it shows `expected` or ends; false on timeout or end.
bool readUntil(int terminal, QByteArray& seen, const QByteArray& expected)
{
    // Looks through everything read so far, so text that came along with an earlier prompt counts
    // at once.
    while (!seen.contains(expected)) {
        pollfd p{terminal, POLLIN, 0};
        // The limit of 20 seconds is for each wait, not for the whole: every piece of output
        // starts it anew.
        if (poll(&p, 1, 20000) <= 0)
            return false;
        char buffer[256];
        // On Linux, reading fails with an error once the child's side of the terminal is closed,
        // so a negative result is an ordinary end here, like 0.
        const ssize_t n = read(terminal, buffer, sizeof buffer);
        if (n <= 0)
            return false;
        seen.append(buffer, n);
    }
    return true;
}

TEST_F(KeyringTest, PasswordTypedAtTheTerminalIsNotEchoed)
{
    // Everything the child needs is made before the fork: after it, only exec.
    std::vector<QByteArray> variables;
    // The variables are encoded into byte arrays that own the text; envp only points into them, so
    // they must stay alive and unchanged until execve().
    const QProcessEnvironment env = dir.environment();
    for (const QString& name : env.keys())
        variables.push_back(QFile::encodeName(name + '=' + env.value(name)));
    std::vector<char*> envp;
    for (QByteArray& v : variables)
        envp.push_back(v.data());
    // execve() finds the end of the list by this null pointer.
    envp.push_back(nullptr);
    char* const argv[] = {const_cast<char*>(VARNELO_CONFIG_COMMAND), const_cast<char*>("senha"),
                          nullptr};
    int terminal = -1;
    // Makes a new terminal the child's input, output and error output, so the command finds
    // someone to ask, not a pipe to read from.
    const pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
    ASSERT_GE(child, 0);
    if (child == 0) {
        execve(argv[0], argv, envp.data());
        // Reached only if execve() fails. _exit() skips the exit handlers and buffers copied from
        // the test process, which are the parent's to deal with.
        _exit(127);
    }
    QByteArray seen;
    const QByteArray typed = QByteArray(password) + "\n";
    // Each password is typed only after its prompt has shown: typed sooner, it could be echoed by
    // the terminal itself. The first step that fails ends the chain, and what was seen until then
    // goes into the failure message.
    const bool asked = readUntil(terminal, seen, "Senha: ") &&
                       write(terminal, typed.constData(), typed.size()) == typed.size() &&
                       readUntil(terminal, seen, "Repita a senha: ") &&
                       write(terminal, typed.constData(), typed.size()) == typed.size() &&
                       readUntil(terminal, seen, "Senha guardada");
    // The terminal puts a carriage return before each newline of the child's output, so this text
    // is not expected to appear and reading goes on to the end.
    readUntil(terminal, seen, "\n\n"); // the rest, until the terminal closes
    // A child still waiting for input would keep waitpid() below from returning.
    if (!asked)
        kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    // Closed only after the child has ended: closing it sooner would hang up the terminal the
    // child still runs on.
    close(terminal);
    EXPECT_TRUE(asked) << seen.toStdString();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << seen.toStdString();
    // `seen` holds all that the terminal showed, so an echo of either entry would be in it.
    EXPECT_FALSE(seen.contains(password)) << seen.toStdString();
    EXPECT_EQ(store.find(key).password, password);
}

} // namespace
