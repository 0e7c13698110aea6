#pragma once

// A configuration of the test's own in a temporary folder: the user's file and
// two system folders, for this process and for the varnelo-config it runs.

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace settingstest {

class ConfigDir
{
public:
    ConfigDir(); // points this process's settings here
    ~ConfigDir();

    QString userFile() const;
    QString systemFile(int index) const; // 0 is read before 1
    // Writes an INI text to a file, making its folder.
    static void write(const QString& file, const QString& text);
    // The environment that makes varnelo-config read and write here.
    QProcessEnvironment environment() const;
    // Every file below the folder, for checking that a secret is not there.
    QByteArray allContents() const;

private:
    QTemporaryDir m_dir;
    QByteArray m_oldSystemDirs;
};

// The process environment without a message bus or display: no credential
// store can be reached.
QProcessEnvironment withoutStore(QProcessEnvironment env);

struct CommandResult
{
    int exitCode = -1;
    QString out;
    QString err;
};

// Runs the built varnelo-config with the given standard input.
CommandResult runCommand(const QStringList& args, const QProcessEnvironment& env,
                         const QByteArray& input = {});

// Every file below a folder, concatenated.
QByteArray contentsBelow(const QString& dir);

} // namespace settingstest
