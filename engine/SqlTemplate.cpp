#include "SqlTemplate.h"

#include "DBManager.h"

#include <QMap>

QString SqlTemplate::fill(const DBManager *manager, const QString &key, const QStringList &args)
{
    if (!manager)
        return QString();
    const QString text = manager->statementTemplate(key);
    if (text.isEmpty())
        return QString();
    // As the multi-argument QString::arg: the lowest placeholder number gets
    // the first argument, every occurrence of it, in one pass, so nothing
    // filled in is read as a placeholder again.
    QMap<int, int> numbers; // placeholder number -> argument index
    for (int i = 0; i + 1 < text.size(); ++i) {
        if (text.at(i) != QLatin1Char('%') || !text.at(i + 1).isDigit())
            continue;
        int n = 0, j = i + 1;
        while (j < text.size() && text.at(j).isDigit() && j - i <= 2)
            n = n * 10 + text.at(j++).digitValue();
        numbers.insert(n, 0);
    }
    int index = 0;
    for (auto it = numbers.begin(); it != numbers.end(); ++it)
        it.value() = index++;
    QString out;
    for (int i = 0; i < text.size(); ++i) {
        if (text.at(i) == QLatin1Char('%') && i + 1 < text.size() && text.at(i + 1).isDigit()) {
            int n = 0, j = i + 1;
            while (j < text.size() && text.at(j).isDigit() && j - i <= 2)
                n = n * 10 + text.at(j++).digitValue();
            const int arg = numbers.value(n, -1);
            if (arg >= 0 && arg < args.size()) {
                out += args.at(arg);
                i = j - 1;
                continue;
            }
        }
        out += text.at(i);
    }
    return out;
}

QString SqlTemplate::markers(int count)
{
    QStringList marks;
    for (int i = 0; i < count; ++i)
        marks << QStringLiteral("?");
    return marks.join(QStringLiteral(", "));
}
