#pragma once

#include <QString>

// Checks on the names that file-server requests carry, so that a request can
// only reach the attachments of an existing project.
namespace attachmentPath {

// One path component that is neither "." nor "..", without separators, drive
// colons or NUL: the name of a folder or file directly inside another.
bool isPlainName(const QString &name);

// True when path lies inside base (itself excluded), judged on the cleaned
// absolute paths and on the resolved form of every part of the path that
// exists (symlinks that lead out of base, or nowhere, are refused).
bool isInside(const QString &base, const QString &path);

// The path of a relative name below base, or empty when the name is absolute
// or leaves base. Backslashes count as separators.
QString resolveBelow(const QString &base, const QString &relativeName);

} // namespace attachmentPath
