#pragma once

#include <QString>

class QFileDevice;

// What went wrong with a file, in the operator's language. Qt 5 gives the
// system's own text (English whatever the language chosen): the common
// causes get texts of our language files, any other keeps the system's.
class FileErrorText
{
public:
    // The cause of the file's last error.
    static QString of(const QFileDevice &file);
    // The same for a text Qt gave as a file's error string.
    static QString fromSystemText(const QString &systemText);
    // Why the file at path cannot be written: found by trying it without
    // changing it; empty when it can be.
    static QString whyNotWritable(const QString &path);
};
