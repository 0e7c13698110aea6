#include "dataset/search.h"

#include <QRegularExpression>

namespace dataset {

namespace {

// Each letter with an accent, then its plain letter, place for place.
const QString accented = QStringLiteral(u"ÁÀÂÃÄÅáàâãäåÉÈÊËéèêëÍÌÎÏíìîïÓÒÔÕÖóòôõöÚÙÛÜúùûüÇçÑñÝýÿ");
const QString plain = QStringLiteral(u"AAAAAAaaaaaaEEEEeeeeIIIIiiiiOOOOOoooooUUUUuuuuCcNnYyy");

} // namespace

QString foldedExpression(const QString& column)
{
    Q_ASSERT(accented.size() == plain.size());
    return QStringLiteral("lower(translate(%1, '%2', '%3'))").arg(column, accented, plain);
}

QString containsPattern(const QString& typed)
{
    QString escaped;
    for (const QChar c : typed) {
        if (c == u'\\' || c == u'%' || c == u'_')
            escaped += u'\\';
        escaped += c;
    }
    return u'%' + escaped + u'%';
}

std::optional<SearchFilter> searchFilter(const QString& typed, const QString& codeColumn,
                                         const QStringList& textColumns)
{
    const QString text = typed.trimmed();
    if (text.isEmpty())
        return std::nullopt;
    static const QRegularExpression wholeNumber(QStringLiteral(R"(^[+-]?\d+$)"));
    bool fits = false;
    const qint32 code = wholeNumber.match(text).hasMatch() ? text.toInt(&fits) : 0;
    if (fits)
        return SearchFilter{
            codeColumn + QStringLiteral(" = :codigo"),
            {{QStringLiteral("codigo"), {odbc::Value(code), odbc::ValueType::Integer}}}};
    // The pattern is folded by the server, with the columns, so that both
    // lose their accents alike.
    QStringList alternatives;
    for (const QString& column : textColumns)
        alternatives << foldedExpression(column) + QStringLiteral(" like ") +
                            foldedExpression(QStringLiteral(":padrao"));
    return SearchFilter{
        alternatives.join(QStringLiteral(" or ")),
        {{QStringLiteral("padrao"), {odbc::Value(containsPattern(text)), odbc::ValueType::Text}}}};
}

} // namespace dataset
