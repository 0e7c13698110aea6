/*
 * Gives tests a throwaway configuration tree and runs the configuration command against it.
 * ConfigDir redirects QSettings in this process, while environment() carries the same folders to a
 * child, so both sides read and write the same files. runCommand starts the command, feeds it
 * input and gathers its exit code and output; contentsBelow lets a test search what was written.
 */
#include "settingsfixture.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <gtest/gtest.h>

namespace settingstest {

// The old value is saved in the initializer, before the body overwrites it. QSettings objects made
// before setPath keep their old path, so this object has to come first.
ConfigDir::ConfigDir() : m_oldSystemDirs(qgetenv("XDG_CONFIG_DIRS"))
{
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_dir.filePath("user"));
    qputenv("XDG_CONFIG_DIRS",
            QFile::encodeName(m_dir.filePath("system0") + ':' + m_dir.filePath("system1")));
}

ConfigDir::~ConfigDir()
{
    qputenv("XDG_CONFIG_DIRS", m_oldSystemDirs);
}

QString ConfigDir::userFile() const
{
    return m_dir.filePath("user/Varnelo/Varnelo.conf");
}

QString ConfigDir::systemFile(int index) const
{
    // Only indexes 0 and 1 name folders that the constructor and environment() put on the search
    // path.
    return m_dir.filePath(QStringLiteral("system%1/Varnelo/Varnelo.conf").arg(index));
}

void ConfigDir::write(const QString& file, const QString& text)
{
    // A failed ASSERT leaves only this function: the calling test goes on, marked as failed.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(file).path()));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text.toUtf8());
}

QProcessEnvironment ConfigDir::environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", m_dir.filePath("user"));
    env.insert("XDG_CONFIG_DIRS", m_dir.filePath("system0") + ':' + m_dir.filePath("system1"));
    return env;
}

QByteArray ConfigDir::allContents() const
{
    return contentsBelow(m_dir.path());
}

QByteArray contentsBelow(const QString& dir)
{
    QByteArray all;
    QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile f(it.next());
        if (f.open(QIODevice::ReadOnly))
            all += f.readAll();
    }
    return all;
}

QProcessEnvironment withoutStore(QProcessEnvironment env)
{
    for (const char* name :
         {"DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR"})
        env.remove(name);
    return env;
}

CommandResult runCommand(const QStringList& args, const QProcessEnvironment& env,
                         const QByteArray& input)
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(VARNELO_CONFIG_COMMAND), args);
    if (!p.waitForStarted(10000)) {
        ADD_FAILURE() << "varnelo-config did not start";
        return {};
    }
    p.write(input);
    // Ends the child's standard input, so a command that reads to the end does not wait for more.
    p.closeWriteChannel();
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished(5000);
        ADD_FAILURE() << "varnelo-config " << args.join(' ').toStdString() << " did not end";
        return {};
    }
    CommandResult r;
    // A crash has no exit code of its own and becomes -1, the value a command that did not start
    // also gives.
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

} // namespace settingstest
