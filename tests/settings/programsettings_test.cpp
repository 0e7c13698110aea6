/*
 * Checks how connection settings are put together from a configuration file and a credential
 * store, first with a fake store and then against a live database. Each test makes a ConfigDir
 * before it asks for settings, so that files of the real user stay out of the result. The fake
 * answers from a map and notes the keys it was asked for; connectedUser proves that the settings
 * lead to a working login.
 */
#include "dataset/connection.h"
#include "odbc/statement.h"
#include "settings/programsettings.h"
#include "settingsfixture.h"
#include "support/testdatabase.h"

#include <QMap>
#include <gtest/gtest.h>

using settings::PasswordLookup;
using settingstest::ConfigDir;

namespace {

// A store behind the interface, for the ways the program's settings are put together.
class FakeStore : public settings::CredentialStore
{
public:
    bool running = true;
    QMap<QString, QString> entries;
    QStringList asked;

    PasswordLookup find(const QString& key) override
    {
        asked << key;
        // Tested before the entries, so a stopped store hides a password it does hold, as the
        // third case below needs.
        if (!running)
            return {PasswordLookup::Status::Unavailable, {}, "not running"};
        if (!entries.contains(key))
            return {PasswordLookup::Status::NotFound, {}, {}};
        return {PasswordLookup::Status::Found, entries[key], {}};
    }
    void store(const QString& key, const QString& password) override { entries[key] = password; }
    void remove(const QString& key) override { entries.remove(key); }
};

TEST(ProgramSettingsTest, PasswordIsTakenFromTheStoreUnderUserAndDataSource)
{
    struct Case
    {
        const char* name;
        bool running;
        QMap<QString, QString> entries;
        QString expected;
    } cases[] = {
        {"found", true, {{"ana@Fonte", "s3;cr}t"}}, "s3;cr}t"},
        {"only for another source", true, {{"ana@Outra", "x"}, {"bob@Fonte", "y"}}, ""},
        {"store not running", false, {{"ana@Fonte", "s3"}}, ""},
    };
    ConfigDir dir;
    ConfigDir::write(dir.userFile(), "[Connection]\nDataSourceName=Fonte\nUserName=ana\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeStore store;
        store.running = c.running;
        store.entries = c.entries;
        // In the second case the key is ana@Fonte while the map holds ana@Outra and bob@Fonte, so
        // a match on the user or the source alone would give x or y instead of an empty password.
        const dataset::ConnectionSettings s = settings::connectionSettings(store);
        EXPECT_EQ(s.dataSourceName, "Fonte");
        EXPECT_EQ(s.userName, "ana");
        EXPECT_EQ(s.password, c.expected);
        // One lookup and no more, even when it finds nothing.
        EXPECT_EQ(store.asked, QStringList{"ana@Fonte"});
    }
}

QString connectedUser(const dataset::ConnectionSettings& s)
{
    dataset::Connection c;
    c.settings() = s;
    c.open();
    odbc::Statement st(c.handle());
    st.execute("select current_user");
    EXPECT_TRUE(st.fetch());
    return std::get<QString>(st.text(1));
}

// With no password in the store, libpq takes it from the password file
// (PGPASSFILE, which holds the postgres user's).
TEST(ProgramSettingsTest, WithoutAStoredPasswordThePasswordFileConnects)
{
    testsupport::requireDatabase();
    ConfigDir dir;
    FakeStore empty;
    const dataset::ConnectionSettings noEntry = settings::connectionSettings(empty);
    EXPECT_TRUE(noEntry.password.isEmpty());
    EXPECT_EQ(connectedUser(noEntry), "postgres");

    // A fresh desktop with no credential store running: the program's own call.
    for (const char* name :
         {"DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR"})
        qunsetenv(name);
    // The variables stay unset for the rest of this process. With no configuration file written
    // either, the source and user below are the defaults.
    const dataset::ConnectionSettings noStore = settings::connectionSettings();
    EXPECT_EQ(noStore.dataSourceName, "PostgreSQL35W");
    EXPECT_EQ(noStore.userName, "postgres");
    EXPECT_TRUE(noStore.password.isEmpty());
    EXPECT_EQ(connectedUser(noStore), "postgres");
}

} // namespace
