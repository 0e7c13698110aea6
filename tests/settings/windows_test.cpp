// Where the Windows program keeps its settings and its password: the registry
// under the program's name, and the Windows Credential Manager.

#include "settings/configuration.h"
#include "settings/credentialstore.h"
#include "settings/keychainstore.h"
#include "settingsfixture.h"

#include <QProcessEnvironment>
#include <QSettings>
#include <gtest/gtest.h>

namespace {

const QString userKey = QStringLiteral("HKEY_CURRENT_USER\\Software\\Varnelo\\Varnelo");
const QString machineKey = QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\Varnelo\\Varnelo");

void clear(const QString& key)
{
    QSettings s(key, QSettings::NativeFormat);
    s.clear();
    s.sync();
}

class WindowsSettingsTest : public ::testing::Test
{
protected:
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
    QSettings(machineKey, QSettings::NativeFormat)
        .setValue(settings::userNameKey, QStringLiteral("joão"));
    settings::Configuration c = settings::readConfiguration();
    EXPECT_EQ(c.dataSourceName.value, QStringLiteral("Fonte São Paulo"));
    EXPECT_EQ(c.dataSourceName.file, settings::userFile());
    EXPECT_EQ(c.userName.value, QStringLiteral("joão"));
    EXPECT_EQ(c.userName.file, settings::systemFiles().first());
    EXPECT_EQ(QSettings(userKey, QSettings::NativeFormat).value(settings::dataSourceNameKey),
              QStringLiteral("Fonte São Paulo"));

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
    const QString password = QStringLiteral("sênha; çom {ã} = 7");
    store.store(key, password);
    settings::PasswordLookup found = store.find(key);
    EXPECT_EQ(found.status, settings::PasswordLookup::Status::Found);
    EXPECT_EQ(found.password, password);
    store.store(key, QStringLiteral("outra"));
    EXPECT_EQ(store.find(key).password, "outra");
    store.remove(key);
    EXPECT_EQ(store.find(key).status, settings::PasswordLookup::Status::NotFound);
    EXPECT_NO_THROW(store.remove(key)); // removing what is not there is no failure
}

TEST_F(WindowsSettingsTest, CommandStoresShowsAndRemovesThePassword)
{
    const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    settingstest::CommandResult r = settingstest::runCommand({"senha"}, env, "segredo ç\n");
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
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

} // namespace
