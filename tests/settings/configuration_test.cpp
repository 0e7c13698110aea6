/*
 * Checks where the data source name and the user name are read from and where changes to them go.
 * ConfigDir gives each test a user's file and system files of its own, and readConfiguration()
 * returns every value together with the file that held it. An empty file name stands for a
 * built-in default. Changes go to the user's file alone, and one that cannot be written comes out
 * as a settings::Error.
 */
#include "settings/configuration.h"
#include "settings/error.h"
#include "settingsfixture.h"

#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

using settings::readConfiguration;
using settingstest::ConfigDir;

namespace {

// A file that cannot be opened gives empty bytes, which differ from the text the caller expects,
// so its check fails.
QByteArray contentsOf(const QString& file)
{
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The search is made for each key, not for each file. In "first system folder wins" both system
// files hold UserName, so alice comes from the first; only the second holds DataSourceName, so B
// comes from there.
TEST(ConfigurationTest, EachValueComesFromTheFirstFileThatHoldsIt)
{
    // Files: the user's, then the two system folders in order.
    enum File
    {
        // The other values are positions in `files` below: User 0, System0 1, System1 2. None is
        // no position, and fileOf() turns it into an empty name before it could be used as one.
        None = -1,
        User,
        System0,
        System1
    };
    struct Case
    {
        const char* name;
        QString user, system0, system1;
        QString dataSource;
        // The file expected to supply the value, or None for the default.
        File dataSourceFrom;
        QString userName;
        File userNameFrom;
    } cases[] = {
        {"no files", "", "", "", "PostgreSQL35W", None, "postgres", None},
        {"user only", "[Connection]\nDataSourceName=Minha Fonte\nUserName=jo\u00e3o\n", "", "",
         "Minha Fonte", User, "jo\u00e3o", User},
        {"second system folder", "", "", "[Connection]\nUserName=bob\n", "PostgreSQL35W", None,
         "bob", System1},
        {"first system folder wins", "", "[Connection]\nUserName=alice\n",
         "[Connection]\nUserName=bob\nDataSourceName=B\n", "B", System1, "alice", System0},
        {"each key on its own", "[Connection]\nUserName=ana\n",
         "[Connection]\nDataSourceName=A\nUserName=alice\n", "", "A", System0, "ana", User},
        {"an empty value stands", "[Connection]\nUserName=\n", "[Connection]\nUserName=alice\n", "",
         "PostgreSQL35W", None, "", User},
        {"other keys are ignored", "[Other]\nUserName=x\n[Connection]\nPassword=p\n", "", "",
         "PostgreSQL35W", None, "postgres", None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // New for each case, so that no file of the case before is found.
        ConfigDir dir;
        const QString files[] = {dir.userFile(), dir.systemFile(0), dir.systemFile(1)};
        const QString texts[] = {c.user, c.system0, c.system1};
        // An empty text leaves its file unwritten: "no files" means that the files are missing,
        // not that they are empty.
        for (int i = 0; i < 3; ++i)
            if (!texts[i].isEmpty())
                ConfigDir::write(files[i], texts[i]);
        auto fileOf = [&](File f) { return f == None ? QString() : files[f]; };

        const settings::Configuration read = readConfiguration();
        EXPECT_EQ(read.dataSourceName.value, c.dataSource);
        EXPECT_EQ(read.dataSourceName.file, fileOf(c.dataSourceFrom));
        EXPECT_EQ(read.userName.value, c.userName);
        EXPECT_EQ(read.userName.file, fileOf(c.userNameFrom));
        EXPECT_EQ(settings::userFile(), files[User]);
        EXPECT_EQ(settings::systemFiles(), QStringList({files[System0], files[System1]}));
    }
}

TEST(ConfigurationTest, ChangesGoToTheUserFileOnly)
{
    ConfigDir dir;
    // Holds both keys, so the new values read back below must also have gone before these.
    const QString system = "[Connection]\nDataSourceName=A\nUserName=alice\n";
    ConfigDir::write(dir.systemFile(0), system);

    settings::setDataSourceName("Nova Fonte");
    settings::setUserName("ana");

    const settings::Configuration read = readConfiguration();
    EXPECT_EQ(read.dataSourceName.value, "Nova Fonte");
    EXPECT_EQ(read.dataSourceName.file, dir.userFile());
    EXPECT_EQ(read.userName.value, "ana");
    EXPECT_EQ(read.userName.file, dir.userFile());
    // Compared byte for byte, so even a rewrite with the same values in another layout would show.
    EXPECT_EQ(contentsOf(dir.systemFile(0)), system.toUtf8());
}

TEST(ConfigurationTest, AFileThatCannotBeWrittenIsReported)
{
    ConfigDir dir;
    // A plain file where the settings folder would go.
    ConfigDir::write(QFileInfo(dir.userFile()).path(), "");
    try {
        settings::setUserName("ana");
        FAIL() << "wrote below a plain file";
    } catch (const settings::Error& e) {
        // The message must name the file, so that the user knows which one could not be written.
        EXPECT_TRUE(e.message().contains(dir.userFile())) << e.what();
    }
}

} // namespace
