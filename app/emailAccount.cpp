/*
 * Two accounts are equal only when all six fields match, the password included.
 */
#include "emailAccount.h"

emailAccount::emailAccount() = default;

bool emailAccount::operator==(const emailAccount &other) const
{
    return email == other.email && sender == other.sender && smtp == other.smtp
        && enc == other.enc && p == other.p && port == other.port;
}
