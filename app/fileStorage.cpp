/*
 * Storages compare equal only when all seven fields match, host and port included.
 */
#include "fileStorage.h"

fileStorage::fileStorage() = default;

bool fileStorage::operator==(const fileStorage &other) const
{
    return n == other.n && t == other.t && l == other.l && p == other.p && d == other.d
        && fh == other.fh && fp == other.fp;
}
