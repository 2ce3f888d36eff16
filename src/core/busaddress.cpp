/*
 * Parses a comma-separated text into bus addresses, stopping at the first entry that is refused or
 * repeated.
 */
#include "core/busaddress.h"

#include <QStringList>

namespace ldm {

AddressListCheck checkAddressList(const QString &text, QVector<int> *addresses)
{
    AddressListCheck result;
    QVector<int> list;
    // Empty parts are kept, so an empty text still yields one empty entry for checkAddressText()
    // to judge.
    const QStringList tokens = text.split(QLatin1Char(','));
    for (const QString &raw : tokens) {
        const QString token = raw.trimmed();
        int value = 0;
        result.check = checkAddressText(token, &value);
        if (result.check != InputCheck::Accepted) {
            result.token = token;
            return result;
        }
        if (list.contains(value)) {
            result.duplicate = true;
            result.token = token;
            return result;
        }
        list.append(value);
    }
    *addresses = list;
    return result;
}

} // namespace ldm
