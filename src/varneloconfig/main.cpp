// varnelo-config: shows and changes the connection settings Varnelo reads at
// its first open, keeps the password in the desktop's credential store and
// tests the connection. Exit code 0 on success, 1 on failure, 2 on misuse.

#include "console.h"
#include "dataset/connection.h"
#include "odbc/error.h"
#include "passwordinput.h"
#include "settings/configuration.h"
#include "settings/error.h"
#include "settings/keychainstore.h"
#include "settings/programsettings.h"

#include <QCoreApplication>
#include <cstdio>

namespace {

varneloconfig::Output out(varneloconfig::Stream::Out);
varneloconfig::Output err(varneloconfig::Stream::Err);

// Ends with an empty line, which sets the commands apart from the paragraph that help() appends.
const char* const usage = R"(Uso: varnelo-config [comando]

Comandos:
  mostrar          mostra as configurações e de onde vem cada uma (o padrão)
  fonte NOME       define o nome da fonte de dados ODBC
  usuario NOME     define o nome do usuário
  senha            guarda a senha no chaveiro do sistema; é lida do terminal
                   sem eco, ou da primeira linha da entrada padrão
  remover-senha    remove a senha do chaveiro
  testar           abre uma conexão com as configurações atuais
  ajuda            mostra esta ajuda

)";

QString help()
{
    return QString::fromUtf8(usage) + varneloconfig::placesHelp();
}

// Unscoped, so that the values convert to the int the commands return and main() hands to the
// system.
enum Exit
{
    Ok = 0,
    Failed = 1,
    Misused = 2
};

// A store that waits long enough for the desktop to ask the user to unlock it.
settings::KeychainStore store(std::chrono::minutes(2));

// Gives the text shown in brackets after a value: "padrão" for a default, otherwise "de " and the
// file it was read from.
QString origin(const settings::Setting& s)
{
    return s.isDefault() ? QStringLiteral("padrão") : QStringLiteral("de ") + s.file;
}

// An unavailable store is reported as part of the listing, not as a failure: the exit code is 0 in
// all three password cases.
int show()
{
    const settings::Configuration c = settings::readConfiguration();
    out << "Arquivo do usuário: " << settings::userFile() << '\n'
        << "Arquivos do sistema: " << settings::systemFiles().join(QStringLiteral(", ")) << '\n'
        << "Fonte de dados: " << c.dataSourceName.value << " (" << origin(c.dataSourceName) << ")\n"
        << "Usuário: " << c.userName.value << " (" << origin(c.userName) << ")\n";
    const QString key = settings::passwordKey(c.dataSourceName.value, c.userName.value);
    const settings::PasswordLookup found = store.find(key);
    out << "Senha: ";
    switch (found.status) {
    case settings::PasswordLookup::Status::Found:
        out << "guardada no chaveiro (" << key << ")\n";
        break;
    case settings::PasswordLookup::Status::NotFound:
        out << "nenhuma no chaveiro (" << key << "); vale o arquivo de senhas do PostgreSQL\n";
        break;
    case settings::PasswordLookup::Status::Unavailable:
        out << "chaveiro indisponível (" << found.reason
            << "); vale o arquivo de senhas do PostgreSQL\n";
        break;
    }
    return Ok;
}

// Serves both "fonte" and "usuario"; write is the settings function that saves the value. An
// exception from it passes on to main(), so the confirmation is printed only after write has
// returned.
int set(void (*write)(const QString&), const char* done, const QString& value)
{
    write(value);
    out << done << ": " << value << " (em " << settings::userFile() << ")\n";
    return Ok;
}

// The password is filed under a key made from the data source and user name in force now. show()
// builds its key the same way, which is how it finds what storePassword() saved.
QString currentKey()
{
    const settings::Configuration c = settings::readConfiguration();
    return settings::passwordKey(c.dataSourceName.value, c.userName.value);
}

int storePassword()
{
    // Worked out before the prompt, so an exception from reading the settings ends the command
    // before a password is typed.
    const QString key = currentKey();
    const std::optional<QString> password = varneloconfig::readPassword();
    if (!password) {
        err << "As senhas digitadas não conferem, ou a entrada terminou antes; nada foi "
               "guardado.\n";
        return Failed;
    }
    // An empty password is refused and does not act as a removal; that has its own command.
    if (password->isEmpty()) {
        err << "Senha vazia: nada foi guardado. Para usar o arquivo de senhas do PostgreSQL, "
               "use remover-senha.\n";
        return Failed;
    }
    // Caught here and not left to main(), so that the message can say which step failed.
    try {
        store.store(key, *password);
    } catch (const settings::Error& e) {
        err << "Não foi possível guardar a senha no chaveiro: " << e.message() << '\n';
        return Failed;
    }
    out << "Senha guardada no chaveiro (" << key << ").\n";
    return Ok;
}

int removePassword()
{
    const QString key = currentKey();
    try {
        store.remove(key);
    } catch (const settings::Error& e) {
        err << "Não foi possível remover a senha do chaveiro: " << e.message() << '\n';
        return Failed;
    }
    // Worded as a state, not as an action, so it is true whether or not there was an entry before.
    out << "Nenhuma senha no chaveiro (" << key << ").\n";
    return Ok;
}

int testConnection()
{
    dataset::Connection connection;
    // Outside the try block: a settings::Error thrown here goes to main(), which prints it and
    // exits with 1 as well.
    connection.settings() = settings::connectionSettings(store);
    try {
        connection.open();
        // Inside the try block too, so an error while closing also makes the test fail.
        connection.close();
    } catch (const core::Error& e) {
        // The message the program shows: its password is masked.
        err << e.message() << '\n';
        return Failed;
    }
    out << "Conexão bem-sucedida: " << connection.settings().shownConnectionString() << '\n';
    return Ok;
}

// Picks the command from the arguments, which come without the program's name, and returns its
// exit code.
int run(const QStringList& args)
{
    const QString command = args.value(0, QStringLiteral("mostrar"));
    // The number of words wanted, the command included. "fonte X" has 2 and passes; "fonte" alone
    // has 1 and "testar x" has 2 where 1 is wanted, so both get the help and exit code 2. An empty
    // list is let through, because it stands for "mostrar".
    const qsizetype expected = command == "fonte" || command == "usuario" ? 2 : 1;
    if (args.size() > expected || (args.size() < expected && !args.isEmpty())) {
        err << help();
        return Misused;
    }
    if (command == "mostrar")
        return show();
    // The count check above guarantees that args[1] exists for this command and the next.
    if (command == "fonte")
        return set(&settings::setDataSourceName, "Fonte de dados definida", args[1]);
    if (command == "usuario")
        return set(&settings::setUserName, "Usuário definido", args[1]);
    if (command == "senha")
        return storePassword();
    if (command == "remover-senha")
        return removePassword();
    if (command == "testar")
        return testConnection();
    // Help that was asked for goes to standard output with exit code 0; after a misuse the same
    // text goes to standard error.
    if (command == "ajuda" || command == "--help" || command == "-h") {
        out << help();
        return Ok;
    }
    // A single unknown word passes the count check and ends here.
    err << help();
    return Misused;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Stays Failed when run() throws, so the handler below only has to print the message.
    int status = Failed;
    try {
        status = run(app.arguments().mid(1));
    } catch (const settings::Error& e) {
        err << e.message() << '\n';
    }
    std::fflush(stdout);
    return status;
}
