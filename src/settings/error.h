#pragma once

// The exception of the settings library: a file that cannot be written or a
// credential store that refused. Its message says why, for the user.

#include <QByteArray>
#include <QString>
#include <exception>

namespace settings {

class Error : public std::exception
{
public:
    explicit Error(QString message);

    const QString& message() const { return m_message; }
    const char* what() const noexcept override { return m_what.constData(); }

private:
    QString m_message;
    QByteArray m_what;
};

} // namespace settings
