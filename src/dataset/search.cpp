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

QString digitsExpression(const QString& column)
{
    // translate() is immutable, as an index's expression must be.
    return QStringLiteral("translate(%1, '-. ', '')").arg(column);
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

std::optional<SearchFilter> searchFilter(const QString& typed, const SearchColumns& columns,
                                         Folding folding)
{
    const QString text = typed.trimmed();
    if (text.isEmpty())
        return std::nullopt;
    // No column holds these, and the driver would cut the text at a NUL or
    // send another character for half a surrogate pair.
    if (text.contains(QChar(0)) || !text.isValidUtf16())
        return noRowFilter();
    const bool byPostalCode = !columns.postalCode.isEmpty();
    const QString postalCodeIs = digitsExpression(columns.postalCode) + QStringLiteral(" = :cep");
    // \d is 0 to 9 alone here (no Unicode properties asked for).
    static const QRegularExpression wholeNumber(QStringLiteral(R"(^[+-]?\d+$)"));
    static const QRegularExpression postalCode(QStringLiteral(R"(^\d{8}$)"));
    static const QRegularExpression separatedPostalCode(QStringLiteral(R"(^\d{2}\.?\d{3}-\d{3}$)"));
    if (byPostalCode && separatedPostalCode.match(text).hasMatch())
        return SearchFilter{
            postalCodeIs,
            {{QStringLiteral("cep"),
              {odbc::Value(QString(text).remove(u'.').remove(u'-')), odbc::ValueType::Text}}}};
    bool fits = false;
    const qint32 code = wholeNumber.match(text).hasMatch() ? text.toInt(&fits) : 0;
    if (fits) {
        SearchFilter filter{
            columns.code + QStringLiteral(" = :codigo"),
            {{QStringLiteral("codigo"), {odbc::Value(code), odbc::ValueType::Integer}}}};
        if (byPostalCode && postalCode.match(text).hasMatch()) {
            filter.where += QStringLiteral(" or ") + postalCodeIs;
            filter.parameters.insert(QStringLiteral("cep"),
                                     {odbc::Value(text), odbc::ValueType::Text});
        }
        return filter;
    }
    // The pattern is folded by the server, with the columns, so that both
    // lose their accents alike.
    QStringList alternatives;
    for (const QString& column : columns.texts)
        alternatives << foldedExpression(column, folding) + QStringLiteral(" like ") +
                            foldedExpression(QStringLiteral(":padrao"), folding);
    return SearchFilter{
        alternatives.join(QStringLiteral(" or ")),
        {{QStringLiteral("padrao"), {odbc::Value(containsPattern(text)), odbc::ValueType::Text}}}};
}

std::optional<SearchFilter> searchFilter(const QString& typed, const QString& codeColumn,
                                         const QStringList& textColumns, Folding folding)
{
    return searchFilter(typed, SearchColumns{codeColumn, textColumns, {}}, folding);
}

} // namespace dataset
