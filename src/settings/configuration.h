#pragma once

// The connection settings kept in the user's configuration: the data source
// name and the user name, each taken from the first file (or registry key)
// that holds it, the user's own first. The password is never among them.

#include <QString>
#include <QStringList>

namespace settings {

inline const QString dataSourceNameKey = QStringLiteral("Connection/DataSourceName");
inline const QString userNameKey = QStringLiteral("Connection/UserName");

struct Setting
{
    QString value;
    QString file; // where the value was read; empty for the built-in default

    bool isDefault() const { return file.isEmpty(); }
};

struct Configuration
{
    Setting dataSourceName;
    Setting userName;
};

// Where changes are written: ~/.config/Varnelo/Varnelo.conf on Linux, the
// registry key HKEY_CURRENT_USER\Software\Varnelo\Varnelo on Windows.
QString userFile();
// Read after the user's file, in order: Varnelo/Varnelo.conf in each of
// XDG_CONFIG_DIRS (/etc/xdg when unset) on Linux; on Windows the key
// HKEY_LOCAL_MACHINE\Software\Varnelo\Varnelo.
QStringList systemFiles();

Configuration readConfiguration();

// Both write to the user's file; they throw Error when it cannot be written.
void setDataSourceName(const QString& name);
void setUserName(const QString& name);

} // namespace settings
