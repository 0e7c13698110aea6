#include "settings/configuration.h"

#include "dataset/connectionsettings.h"
#include "settings/error.h"

#include <QDir>
#include <QSettings>

namespace settings {

namespace {

const QString organization = QStringLiteral("Varnelo");
const QString application = QStringLiteral("Varnelo");

// Where the platform keeps a program's settings: a file under ~/.config (and
// /etc/xdg) on Linux, the registry on Windows (HKEY_CURRENT_USER, then
// HKEY_LOCAL_MACHINE, under Software\Varnelo\Varnelo). A registry path works
// as a "file" here: QSettings opens either by the name fileName() gives.
constexpr QSettings::Format format = QSettings::NativeFormat;

Setting read(const QString& key, const QString& builtIn)
{
    for (const QString& file : QStringList{userFile()} + systemFiles()) {
        const QSettings s(file, format);
        if (s.contains(key))
            return {s.value(key).toString(), file};
    }
    return {builtIn, {}};
}

void write(const QString& key, const QString& value)
{
    QSettings s(format, QSettings::UserScope, organization, application);
    s.setValue(key, value);
    s.sync();
    if (s.status() != QSettings::NoError)
        throw Error(QStringLiteral("Não foi possível gravar %1.").arg(s.fileName()));
}

} // namespace

QString userFile()
{
    return QSettings(format, QSettings::UserScope, organization, application).fileName();
}

QStringList systemFiles()
{
#if defined(Q_OS_UNIX) && !defined(Q_OS_DARWIN)
    QStringList dirs = qEnvironmentVariable("XDG_CONFIG_DIRS").split(':', Qt::SkipEmptyParts);
    if (dirs.isEmpty())
        dirs << QStringLiteral("/etc/xdg");
    QStringList files;
    for (const QString& dir : dirs)
        files << QDir(dir).filePath(organization + '/' + application + QStringLiteral(".conf"));
    return files;
#else
    return {QSettings(format, QSettings::SystemScope, organization, application).fileName()};
#endif
}

Configuration readConfiguration()
{
    const dataset::ConnectionSettings builtIn;
    return {read(dataSourceNameKey, builtIn.dataSourceName), read(userNameKey, builtIn.userName)};
}

void setDataSourceName(const QString& name)
{
    write(dataSourceNameKey, name);
}
void setUserName(const QString& name)
{
    write(userNameKey, name);
}

} // namespace settings
