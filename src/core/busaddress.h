// Several modules on one line: the list of bus addresses a client targets
// and whose address a reply frame carries. Every reply names the module that
// sent it in its second byte (the read flag never set there), so a client
// that asks one address at a time on a shared line can tell a neighbour's
// late or stray reply from the one it awaits. Qt Core only.
#ifndef LDM_CORE_BUSADDRESS_H
#define LDM_CORE_BUSADDRESS_H

#include "core/protocol.h"

#include <QString>
#include <QVector>

namespace ldm {

// The outcome of checking "A[,B,...]": each entry as checkAddressText()
// reads an address (base 16, 00 to 7E). On a refusal, `token` is the entry
// that failed and `check` why; an address given twice is refused with
// `duplicate` set (`check` stays Accepted).
struct AddressListCheck {
    InputCheck check = InputCheck::Accepted;
    bool duplicate = false;
    QString token;

    bool accepted() const { return check == InputCheck::Accepted && !duplicate; }
};

// Reads a comma-separated list of bus addresses into `addresses`, in the
// order given (left as it was on a refusal). Blanks around an entry are
// allowed; an empty entry is no number.
AddressListCheck checkAddressList(const QString &text, QVector<int> *addresses);

// The bus address a reply frame (at least two bytes) comes from.
inline int replyAddress(const char *frame)
{
    return quint8(frame[1]) & 0x7F;
}

// The address byte of a READ request to `address` (the read flag set).
inline int readAddressByte(int address)
{
    return (address & 0x7F) | READ_FLAG;
}

} // namespace ldm

#endif // LDM_CORE_BUSADDRESS_H
