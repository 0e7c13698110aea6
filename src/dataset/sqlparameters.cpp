/*
 * Scans a statement's text once from left to right, copying it to the result while each named
 * parameter gives way to a "?" and its name joins the list. Every branch takes one whole token and
 * moves i past it, so a colon inside a quoted string or a comment is never read as a parameter.
 */
#include "dataset/sqlparameters.h"

namespace dataset {

QString joinStatement(const QStringList& lines)
{
    return lines.join(QStringLiteral("\r\n")).trimmed();
}

ParsedStatement parseParameters(const QString& text)
{
    ParsedStatement result;
    const qsizetype n = text.size();
    auto isNameChar = [](QChar c) { return c.isLetterOrNumber() || c == u'_'; };
    qsizetype i = 0;
    while (i < n) {
        const QChar c = text[i];
        if (c == u'\'' || c == u'"') {
            // A quoted string or identifier; a doubled quote stays inside it.
            qsizetype j = i + 1;
            while (j < n) {
                if (text[j] == c) {
                    if (j + 1 < n && text[j + 1] == c) {
                        j += 2;
                        continue;
                    }
                    break;
                }
                ++j;
            }
            // j stops on the closing quote, so one more takes it in; an unclosed quote runs to the
            // end of the text, where qMin keeps j within n.
            j = qMin(j + 1, n);
            result.sql += QStringView(text).mid(i, j - i);
            i = j;
        } else if (c == u'-' && i + 1 < n && text[i + 1] == u'-') {
            qsizetype j = text.indexOf(u'\n', i);
            j = j < 0 ? n : j;
            result.sql += QStringView(text).mid(i, j - i);
            i = j;
        } else if (c == u'/' && i + 1 < n && text[i + 1] == u'*') {
            qsizetype j = text.indexOf(QStringLiteral("*/"), i + 2);
            j = j < 0 ? n : j + 2;
            result.sql += QStringView(text).mid(i, j - i);
            i = j;
        } else if (c == u':' && i + 1 < n && text[i + 1] == u':') {
            // Both colons are taken together: were only the first copied, the second would start a
            // parameter, and "x::int" would ask for one named "int".
            result.sql += QStringLiteral("::");
            i += 2;
        } else if (c == u':' && i + 1 < n && text[i + 1] == u'"') {
            const qsizetype close = text.indexOf(u'"', i + 2);
            if (close < 0) {
                result.sql += QStringView(text).mid(i);
                break;
            }
            result.parameters << text.mid(i + 2, close - i - 2);
            result.sql += u'?';
            i = close + 1;
        } else if (c == u':' && i + 1 < n && isNameChar(text[i + 1])) {
            qsizetype j = i + 1;
            while (j < n && isNameChar(text[j]))
                ++j;
            // A name used twice is listed twice, since each "?" needs its own value: "a=:x or
            // b=:x" gives two "?" and the names x, x.
            result.parameters << text.mid(i + 1, j - i - 1);
            result.sql += u'?';
            i = j;
        } else {
            result.sql += c;
            ++i;
        }
    }
    return result;
}

} // namespace dataset
