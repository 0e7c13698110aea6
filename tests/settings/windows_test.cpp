// Where the Windows program keeps its settings and its password: the registry
// under the program's name, and the Windows Credential Manager.

#include "settings/configuration.h"
#include "settings/credentialstore.h"
#include "settings/keychainstore.h"
#include "settingsfixture.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <string>
#include <windows.h>

namespace {

// Without the leading backslash that settings::userFile() and systemFiles() put before the same
// paths; the tests add it where they compare.
const QString userKey = QStringLiteral("HKEY_CURRENT_USER\\Software\\Varnelo\\Varnelo");
const QString machineKey = QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\Varnelo\\Varnelo");

// Empties one registry key; sync() writes the change out at once, before another QSettings or a
// child process looks.
void clear(const QString& key)
{
    QSettings s(key, QSettings::NativeFormat);
    s.clear();
    s.sync();
}

// Runs against the real registry keys and credential entry of the account, not a copy: settings
// the account has there are wiped before and after each test. Writing the machine's key normally
// needs administrator rights.
class WindowsSettingsTest : public ::testing::Test
{
protected:
    // Clears first as well, since a run that was killed leaves its values behind.
    void SetUp() override { TearDown(); }
    void TearDown() override
    {
        clear(userKey);
        clear(machineKey);
        settings::KeychainStore().remove(settings::passwordKey("PostgreSQL35W", "postgres"));
    }
};

TEST_F(WindowsSettingsTest, SettingsLiveInTheRegistryTheUsersKeyFirst)
{
    EXPECT_EQ(settings::userFile(), '\\' + userKey);
    EXPECT_EQ(settings::systemFiles(), QStringList{'\\' + machineKey});
    EXPECT_TRUE(settings::readConfiguration().dataSourceName.isDefault());

    settings::setDataSourceName(QStringLiteral("Fonte São Paulo"));
    // The temporary writes its value out when it is destroyed at the end of this statement, before
    // the configuration is read.
    QSettings(machineKey, QSettings::NativeFormat)
        .setValue(settings::userNameKey, QStringLiteral("joão"));
    // Each value carries its own origin: the source comes from the user's key, and the user name,
    // absent there, falls through to the machine's.
    settings::Configuration c = settings::readConfiguration();
    EXPECT_EQ(c.dataSourceName.value, QStringLiteral("Fonte São Paulo"));
    EXPECT_EQ(c.dataSourceName.file, settings::userFile());
    EXPECT_EQ(c.userName.value, QStringLiteral("joão"));
    EXPECT_EQ(c.userName.file, settings::systemFiles().first());
    EXPECT_EQ(QSettings(userKey, QSettings::NativeFormat).value(settings::dataSourceNameKey),
              QStringLiteral("Fonte São Paulo"));

    // The machine's key still holds joão, so this shows the user's key winning when both have the
    // value.
    settings::setUserName(QStringLiteral("maria"));
    c = settings::readConfiguration();
    EXPECT_EQ(c.userName.value, "maria");
    EXPECT_EQ(c.userName.file, settings::userFile());
}

TEST_F(WindowsSettingsTest, PasswordIsKeptInTheCredentialManager)
{
    settings::KeychainStore store;
    const QString key = settings::passwordKey("PostgreSQL35W", "postgres");
    EXPECT_EQ(store.find(key).status, settings::PasswordLookup::Status::NotFound);
    // Accents test the encoding; the semicolon, braces and equals sign are characters that ODBC
    // connection strings treat specially.
    const QString password = QStringLiteral("sênha; çom {ã} = 7");
    store.store(key, password);
    settings::PasswordLookup found = store.find(key);
    EXPECT_EQ(found.status, settings::PasswordLookup::Status::Found);
    EXPECT_EQ(found.password, password);
    // A second store under the same key replaces the first.
    store.store(key, QStringLiteral("outra"));
    EXPECT_EQ(store.find(key).password, "outra");
    store.remove(key);
    EXPECT_EQ(store.find(key).status, settings::PasswordLookup::Status::NotFound);
    EXPECT_NO_THROW(store.remove(key)); // removing what is not there is no failure
}

TEST_F(WindowsSettingsTest, CommandStoresShowsAndRemovesThePassword)
{
    const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The newline ends the input line and is not part of the password, as the comparison below
    // shows.
    settingstest::CommandResult r = settingstest::runCommand({"senha"}, env, "segredo ç\n");
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    // The key is spelled out instead of built with passwordKey(), so a change of its form shows
    // here. With the registry cleared, both halves are the defaults.
    EXPECT_EQ(settings::KeychainStore().find("postgres@PostgreSQL35W").password,
              QStringLiteral("segredo ç"));

    r = settingstest::runCommand({}, env);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(r.out.contains(QStringLiteral("Arquivo do usuário: \\") + userKey))
        << r.out.toStdString();
    EXPECT_TRUE(r.out.contains("Senha: guardada no chaveiro (postgres@PostgreSQL35W)"))
        << r.out.toStdString();
    EXPECT_FALSE(r.out.contains("segredo"));

    r = settingstest::runCommand({"remover-senha"}, env);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(settings::KeychainStore().find("postgres@PostgreSQL35W").status,
              settings::PasswordLookup::Status::NotFound);
}

// In a child process started with a console of its own, as a Command Prompt
// has: runs varnelo-config there, not redirected, and writes what the
// console then shows (its screen read back as UTF-16) to the file
// VARNELO_SHOWN names, after a line with the console's code page before and
// after.
TEST(ConsoleChild, DISABLED_ShowsWhatTheCommandWrote)
{
    // The console's window may come up a moment after the process.
    HANDLE screen = INVALID_HANDLE_VALUE;
    CONSOLE_SCREEN_BUFFER_INFO info{};
    // The query of the screen buffer fails for an invalid handle too, so one test covers both a
    // missing console and one not ready. 200 tries 50 ms apart wait about 10 seconds, after which
    // screen is left as INVALID_HANDLE_VALUE.
    for (int i = 0; i < 200; ++i) {
        screen =
            CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        if (GetConsoleScreenBufferInfo(screen, &info))
            break;
        CloseHandle(screen);
        screen = INVALID_HANDLE_VALUE;
        Sleep(50);
    }
    ASSERT_NE(screen, INVALID_HANDLE_VALUE) << "no console";
    const UINT before = GetConsoleOutputCP();
    // Quoted because the path may hold spaces. It is a modifiable string, since CreateProcessW may
    // write into the command line it is given.
    std::wstring line =
        L"\"" + QStringLiteral(VARNELO_CONFIG_COMMAND).toStdWString() + L"\" mostrar";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // No creation flags and no startup handles: the command joins this process's console and
    // writes to its screen.
    ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                               &startup, &process));
    ASSERT_EQ(WaitForSingleObject(process.hProcess, 60000), WAIT_OBJECT_0);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    // Read again, because the command moved the cursor; the cursor's row is the last one copied.
    ASSERT_TRUE(GetConsoleScreenBufferInfo(screen, &info));
    QString shown = QStringLiteral("code page %1 %2\n").arg(before).arg(GetConsoleOutputCP());
    std::wstring row(size_t(info.dwSize.X), L' ');
    for (SHORT y = 0; y <= info.dwCursorPosition.Y; ++y) {
        DWORD read = 0;
        // Copies screen cells as UTF-16, so the text read does not depend on the code page. `read`
        // is the number of cells got, and trimmed() drops the blanks that pad a row to full width.
        ReadConsoleOutputCharacterW(screen, row.data(), DWORD(row.size()), {0, y}, &read);
        shown += QString::fromWCharArray(row.data(), int(read)).trimmed() + '\n';
    }
    CloseHandle(screen);
    QFile file(qEnvironmentVariable("VARNELO_SHOWN"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(shown.toUtf8());
}

// What the console of a child process showed of varnelo-config.
QString shownInConsole(const QTemporaryDir& dir)
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("VARNELO_SHOWN", dir.filePath("shown.txt"));
    child.setProcessEnvironment(env);
    // QProcess hands its pipes to the child as standard handles. With that flag cleared and a new
    // console asked for, the output of the child, and of the command it starts, goes to the
    // console.
    child.setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments* args) {
        args->flags |= CREATE_NEW_CONSOLE;
        args->startupInfo->dwFlags &= ~DWORD(STARTF_USESTDHANDLES);
    });
    // Runs this same test program again with only the console test, which is disabled so that an
    // ordinary run leaves it out.
    child.start(QCoreApplication::applicationFilePath(),
                {"--gtest_also_run_disabled_tests", "--gtest_filter=ConsoleChild.*"});
    // Leaves room for the child's own limits: about 10 seconds for the console and 60 for the
    // command.
    if (!child.waitForFinished(90000)) {
        child.kill();
        child.waitForFinished(5000);
        ADD_FAILURE() << "the child with a console did not end";
        return {};
    }
    QFile file(dir.filePath("shown.txt"));
    EXPECT_EQ(child.exitCode(), 0) << "the console child failed";
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

TEST_F(WindowsSettingsTest, CommandWritesPortugueseToAConsoleAFileAndAPipe)
{
    settings::setUserName(QStringLiteral("joão"));
    const QString user = QStringLiteral("Usuário: joão (de \\") + userKey + ')';

    // A console shows the characters themselves, whatever its code page,
    // which is left as it was.
    const QTemporaryDir dir;
    const QString console = shownInConsole(dir);
    // A first line such as "code page 850 850" splits into four parts; 2 and 3 are the code pages
    // before and after the command.
    const QStringList codePage = console.section('\n', 0, 0).split(' ');
    EXPECT_EQ(codePage.value(2), codePage.value(3)) << console.toStdString();
    EXPECT_TRUE(console.contains(QStringLiteral("Arquivo do usuário: \\") + userKey))
        << console.toStdString();
    EXPECT_TRUE(console.contains(user)) << console.toStdString();

    // Redirected, the same text comes as UTF-8.
    const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const settingstest::CommandResult piped = settingstest::runCommand({"mostrar"}, env);
    EXPECT_EQ(piped.exitCode, 0);
    EXPECT_TRUE(piped.out.contains(user)) << piped.out.toStdString();
    // Standard output is a file handle here, where runCommand gave a pipe.
    QProcess toFile;
    toFile.setStandardOutputFile(dir.filePath("mostrar.txt"));
    toFile.start(QStringLiteral(VARNELO_CONFIG_COMMAND), {"mostrar"});
    ASSERT_TRUE(toFile.waitForFinished(60000));
    EXPECT_EQ(toFile.exitCode(), 0);
    QFile file(dir.filePath("mostrar.txt"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    EXPECT_TRUE(bytes.contains(user.toUtf8())) << bytes.toStdString();
    // The whole text is the same both ways, line ends included.
    EXPECT_EQ(QString::fromUtf8(bytes), piped.out);
}

TEST_F(WindowsSettingsTest, HelpNamesTheRegistryKeysAndTheWindowsPasswordFile)
{
    const settingstest::CommandResult r =
        settingstest::runCommand({"ajuda"}, QProcessEnvironment::systemEnvironment());
    EXPECT_EQ(r.exitCode, 0);
    const QString help = QString(r.out).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    for (const QString& place :
         {userKey, machineKey, QStringLiteral("%APPDATA%\\postgresql\\pgpass.conf"),
          QStringLiteral("Gerenciador de Credenciais")})
        EXPECT_TRUE(help.contains(place)) << place.toStdString() << " in " << help.toStdString();
    // The Unix form of a path in the home folder must not appear in the Windows help.
    EXPECT_FALSE(help.contains("~/")) << help.toStdString();
}

} // namespace
