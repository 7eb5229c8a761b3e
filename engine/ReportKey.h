#pragma once

#include "ReportCell.h"

#include <QHash>
#include <QString>
#include <QVector>

class RawStatement;

// A record id as the sums are matched to rows by it: the number of a text
// that writes an integer as the cells write one, else the text itself (a
// link field holding other text, the first column of a list without ids).
struct ReportKey {
    qint64 id = 0;
    bool integral = false;
    QString text;

    static ReportKey ofText(const QString &text);
    // The key of the cell text ListCore::cellText gives for the column.
    static ReportKey ofColumn(const RawStatement &s, int column);
    // The keys of every row, read from the id column.
    static QVector<ReportKey> ofRows(const ReportTable &rows, int idColumn);

    QString toText() const { return integral ? QString::number(id) : text; }
};

// Values by key; insert() replaces, as QHash does.
template <typename T>
struct ReportKeyMap {
    QHash<qint64, T> numbers;
    QHash<QString, T> texts;

    void reserve(int size) { numbers.reserve(size); }
    void insert(const ReportKey &key, const T &value)
    {
        if (key.integral)
            numbers.insert(key.id, value);
        else
            texts.insert(key.text, value);
    }
    const T *find(const ReportKey &key) const
    {
        if (key.integral) {
            const auto it = numbers.constFind(key.id);
            return it == numbers.constEnd() ? nullptr : &it.value();
        }
        const auto it = texts.constFind(key.text);
        return it == texts.constEnd() ? nullptr : &it.value();
    }
};
