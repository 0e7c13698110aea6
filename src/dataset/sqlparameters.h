#pragma once

// Named parameters in statement texts. ":name" and ":"name"" become the
// driver's positional "?" in order of appearance; quoted strings, quoted
// identifiers, comments and "::" casts are left alone.

#include <QString>
#include <QStringList>

namespace dataset {

struct ParsedStatement
{
    QString sql;            // as the driver receives it
    QStringList parameters; // the names, one per "?", in order
};

ParsedStatement parseParameters(const QString& text);

// A statement kept as lines: joined by CR LF, blanks around the whole removed.
QString joinStatement(const QStringList& lines);

} // namespace dataset
