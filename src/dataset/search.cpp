#include "dataset/search.h"

#include <QRegularExpression>

namespace dataset {

namespace {

// Each letter with an accent, then its plain letter, place for place.
const QString accented = QStringLiteral(u"ÁÀÂÃÄÅáàâãäåÉÈÊËéèêëÍÌÎÏíìîïÓÒÔÕÖóòôõöÚÙÛÜúùûüÇçÑñÝýÿ");
const QString plain = QStringLiteral(u"AAAAAAaaaaaaEEEEeeeeIIIIiiiiOOOOOoooooUUUUuuuuCcNnYyy");

} // namespace

Folding foldingFor(const QString& serverEncoding)
{
    // These hold every letter of Latin-1 at its place; UTF8 holds them all.
    static const QStringList full{QStringLiteral("UTF8"), QStringLiteral("LATIN1"),
                                  QStringLiteral("LATIN9"), QStringLiteral("WIN1252")};
    return full.contains(serverEncoding, Qt::CaseInsensitive) ? Folding::Accents
                                                              : Folding::AsciiCase;
}

QString foldedExpression(const QString& column, Folding folding)
{
    Q_ASSERT(accented.size() == plain.size());
    if (folding == Folding::AsciiCase)
        return QStringLiteral("translate(%1, 'ABCDEFGHIJKLMNOPQRSTUVWXYZ', "
                              "'abcdefghijklmnopqrstuvwxyz')")
            .arg(column);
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

SearchFilter noRowFilter()
{
    return SearchFilter{QStringLiteral("false"), {}};
}

bool isUnrepresentable(const QString& sqlState)
{
    // untranslatable_character, character_not_in_repertoire
    return sqlState == QLatin1String("22P05") || sqlState == QLatin1String("22021");
}

std::optional<SearchFilter> searchFilter(const QString& typed, const QString& codeColumn,
                                         const QStringList& textColumns, Folding folding)
{
    const QString text = typed.trimmed();
    if (text.isEmpty())
        return std::nullopt;
    // No column holds these, and the driver would cut the text at a NUL or
    // send another character for half a surrogate pair.
    if (text.contains(QChar(0)) || !text.isValidUtf16())
        return noRowFilter();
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
        alternatives << foldedExpression(column, folding) + QStringLiteral(" like ") +
                            foldedExpression(QStringLiteral(":padrao"), folding);
    return SearchFilter{
        alternatives.join(QStringLiteral(" or ")),
        {{QStringLiteral("padrao"), {odbc::Value(containsPattern(text)), odbc::ValueType::Text}}}};
}

} // namespace dataset
