/*
 * Trims white space around the address; keeps the name as given.
 */
#include "EmailAddress.h"

EmailAddress::EmailAddress(const QString &address, const QString &name)
    : m_address(address.trimmed()), m_name(name)
{
}
