// varnelo-config on a machine with no credential store running.

#include "settingsfixture.h"
#include "support/testdatabase.h"

#include <gtest/gtest.h>

using settingstest::CommandResult;
using settingstest::ConfigDir;
using settingstest::runCommand;
using settingstest::withoutStore;

namespace {

// Misuse is an unknown word or a wrong number of arguments: `fonte` takes exactly one, so both
// none and two exit with 2.
TEST(CommandTest, MisuseExitsWithTwoAndHelpWithZero)
{
    struct Case
    {
        QStringList args;
        int exitCode;
    } cases[] = {
        {{"ajuda"}, 0},        {{"--help"}, 0},     {{"desconhecido"}, 2},
        {{"fonte"}, 2},        {{"usuario"}, 2},    {{"fonte", "a", "b"}, 2},
        {{"mostrar", "x"}, 2}, {{"senha", "x"}, 2}, {{"testar", "x"}, 2},
    };
    // One folder serves all the cases, so the check after the loop covers every one of them.
    ConfigDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const CommandResult r = runCommand(c.args, withoutStore(dir.environment()));
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err.toStdString();
        // Help goes to standard output, misuse to standard error.
        EXPECT_TRUE((c.exitCode == 0 ? r.out : r.err).startsWith("Uso: varnelo-config"));
    }
    EXPECT_EQ(dir.allContents(), "") << "misuse wrote settings";
}

TEST(CommandTest, HelpNamesWhereThisPlatformKeepsTheSettingsAndThePasswordFile)
{
    // The temporary ConfigDir lives to the end of this statement, so its folder is still there
    // while the command runs.
    const CommandResult r = runCommand({"ajuda"}, withoutStore(ConfigDir().environment()));
    EXPECT_EQ(r.exitCode, 0);
    for (const char* place : {"~/.config/Varnelo/Varnelo.conf", "/etc/xdg/Varnelo/Varnelo.conf",
                              "~/.pgpass", "PGPASSFILE"})
        EXPECT_TRUE(r.out.contains(place)) << place << " in " << r.out.toStdString();
    EXPECT_FALSE(r.out.contains("APPDATA")) << r.out.toStdString();
}

// The steps build on each other: each command is a new process, and what one keeps in the user's
// file the next one reads, because all get the same environment.
TEST(CommandTest, WithoutACredentialStoreSettingsAreKeptAndThePasswordFileServes)
{
    testsupport::requireDatabase();
    ConfigDir dir;
    const QProcessEnvironment env = withoutStore(dir.environment());
    // Unusual enough that finding it in the output or the files could not be chance.
    const QString secret = "Unkept-Distinctive-7";
    QString allOutput;
    // Gathers the output of every command, so that the search for the password at the end covers
    // them all.
    auto run = [&](const QStringList& args, const QByteArray& input = {}) {
        const CommandResult r = runCommand(args, env, input);
        allOutput += r.out + r.err;
        return r;
    };

    CommandResult r = run({"mostrar"});
    // A missing store is only shown here, not counted as a failure; the commands that have to
    // change the store exit with 1 further down.
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(r.out.contains("Fonte de dados: PostgreSQL35W (padrão)")) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains("Usuário: postgres (padrão)")) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains("Senha: chaveiro indisponível")) << r.out.toStdString();

    // A name with a space must arrive as one argument and come back whole from the settings file.
    EXPECT_EQ(run({"fonte", "Outra Fonte"}).exitCode, 0);
    EXPECT_EQ(run({"usuario", "ana"}).exitCode, 0);
    r = run({"mostrar"});
    EXPECT_TRUE(r.out.contains("Fonte de dados: Outra Fonte (de " + dir.userFile() + ")"))
        << r.out.toStdString();
    EXPECT_TRUE(r.out.contains("Usuário: ana (de " + dir.userFile() + ")")) << r.out.toStdString();

    // Nothing to keep the password in: refused, never written anywhere else.
    r = run({"senha"}, secret.toUtf8() + "\n");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.startsWith("Não foi possível guardar a senha no chaveiro: "))
        << r.err.toStdString();
    EXPECT_EQ(run({"remover-senha"}).exitCode, 1);

    // The connection as the program would open it: the unknown source is
    // reported in the driver's message, then the defaults connect through the
    // password file.
    r = run({"testar"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.startsWith("Could not connect with connection string "
                                 "\"DSN=Outra Fonte;UID=ana;PWD=;\". ODBC error details: "))
        << r.err.toStdString();
    // The same names as the defaults, but now kept in the user's file, where they replace the two
    // set above.
    EXPECT_EQ(run({"fonte", "PostgreSQL35W"}).exitCode, 0);
    EXPECT_EQ(run({"usuario", "postgres"}).exitCode, 0);
    r = run({"testar"});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    // PWD is empty because no store supplied a password; the one that lets postgres in comes from
    // the password file.
    EXPECT_EQ(r.out, "Conexão bem-sucedida: DSN=PostgreSQL35W;UID=postgres;PWD=;\n");

    EXPECT_FALSE(allOutput.contains(secret));
    // The files are searched as bytes, so the password is turned into UTF-8 first.
    EXPECT_FALSE(dir.allContents().contains(secret.toUtf8()));
}

} // namespace
