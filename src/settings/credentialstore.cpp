/*
 * Builds the store's lookup key: user "ana" on source "vendas" gives "ana@vendas".
 */
#include "settings/credentialstore.h"

namespace settings {

QString passwordKey(const QString& dataSourceName, const QString& userName)
{
    return userName + '@' + dataSourceName;
}

} // namespace settings
