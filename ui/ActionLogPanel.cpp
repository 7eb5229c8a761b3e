/*
 * Shows a project's action log in a table and exports what the table shows. refresh() only asks
 * the project's runtime for the log and does not hand the answer on: whoever receives the text
 * must pass it to fill(), which rebuilds the rows. csv() reads the table's cells back, so an
 * export holds the displayed texts and not the raw log. The table, the date fields and the host
 * are passed in and are not deleted here.
 */
#include "ActionLogPanel.h"

#include "DBManager.h"
#include "FileErrorText.h"
#include "Logger.h"
#include "ProjectHost.h"
#include "Settings.h"
#include "TableCells.h"
#include "Util.h"

#include <QDateEdit>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QTableWidget>

using TableCells::tx;

namespace {

// The colour of a log row by its action code; empty for none.
QString actionColour(int code)
{
    switch (code) {
    case 0:
    case 2000: return QStringLiteral("#aaFF0000");
    case 2: return QStringLiteral("#aa82E0AA");
    case 1000: return QStringLiteral("#aa85C1E9");
    case 1003: return QStringLiteral("#aaBB8FCE");
    default: return QString();
    }
}

} // namespace

ActionLogPanel::ActionLogPanel(QTableWidget *table, QDateEdit *first, QDateEdit *last, ProjectHost *host,
                               const QString &dateFormat, QObject *parent)
    : QObject(parent), table(table), first(first), last(last), host(host), dateFormat(dateFormat)
{
}

// Headers survive clearContents(), which csv() relies on for its first line.
void ActionLogPanel::clear()
{
    table->clearContents();
    table->setRowCount(0);
}

void ActionLogPanel::refresh(const QString &project)
{
    const qint64 from = first->date().toJulianDay();
    const qint64 to = last->date().toJulianDay();
    DBManager *manager = host->runtime(project);
    if (from <= to && manager) {
        // Called by name, so getLog must stay invokable with two qint64 day numbers. If the
        // manager lives in another thread the call is queued, and the old rows stay until fill()
        // runs.
        QMetaObject::invokeMethod(manager, "getLog", Qt::AutoConnection, Q_ARG(qint64, from), Q_ARG(qint64, to));
        return;
    }
    clear();
}

void ActionLogPanel::fill(const QString &data)
{
    table->verticalHeader()->setDefaultSectionSize(TableCells::rowHeight());
    table->verticalHeader()->setMinimumSectionSize(1);
    table->clearContents();
    const QStringList rows = data.split(QStringLiteral("||:"), Qt::SkipEmptyParts);
    table->setRowCount(rows.size());
    // Leaves before the table is hidden below, so an empty log needs no showFilled().
    if (rows.isEmpty())
        return;
    table->setUpdatesEnabled(false);
    table->hide();
    for (int i = 0; i < rows.size(); ++i) {
        QStringList fields = rows.at(i).split(QStringLiteral("||,"));
        // The first field is the record's id, which gets no column. Taking it off shifts the rest:
        // "12||,2461000||,a||,2" gives id 12, the date in column 0 and action 2 in column 2.
        const int id = fields.takeFirst().toInt();
        int action = -1;
        // Fields past the tenth are ignored; a shorter row leaves cells without an item, hence the
        // null checks here and in csv().
        for (int k = 0; k < fields.size() && k < 10; ++k) {
            QString text = Logger::viewValue(fields.at(k));
            if (k == 0) {
                text = QDate::fromJulianDay(text.toLongLong()).toString(dateFormat);
            } else if (k == 2) {
                bool ok = false;
                // Parses the raw field, not the view text. A negative, non-numeric or larger value
                // keeps its text and leaves action at -1, so the row gets no colour.
                const uint code = fields.at(k).toUInt(&ok);
                if (ok && code <= 0xffff) {
                    action = int(code);
                    text = Util::actionName(action);
                }
            } else if (k == 9 && text == QLatin1String("0")) {
                text.clear();
            }
            auto *item = new QTableWidgetItem(text);
            // Every cell carries the id, so it can be read from whichever one is selected.
            item->setData(Qt::UserRole, id);
            table->setItem(i, k, item);
        }
        const QString colour = actionColour(action);
        if (action >= 0 && !colour.isEmpty()) {
            // A second pass, because the action is known only at column 2, after the first cells
            // are made.
            for (int k = 0; k < 10; ++k) {
                if (QTableWidgetItem *item = table->item(i, k))
                    item->setData(Qt::BackgroundRole, colour);
            }
        }
    }
    TableCells::showFilled(table);
}

void ActionLogPanel::setFirstToday()
{
    first->setDate(QDate::currentDate());
}

void ActionLogPanel::setLastToday()
{
    last->setDate(QDate::currentDate());
}

QString ActionLogPanel::csvField(const QString &text)
{
    // Quotes only where the text would break the format: a;"b" becomes "a;""b""", while plain text
    // stays as it is.
    if (!text.contains(QLatin1Char(';')) && !text.contains(QLatin1Char('"')) && !text.contains(QLatin1Char('\n'))
        && !text.contains(QLatin1Char('\r')))
        return text;
    QString quoted = text;
    quoted.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

QString ActionLogPanel::csv() const
{
    QStringList lines;
    QStringList header;
    // A missing header item still gives an empty field, so each line has ten and the columns stay
    // aligned.
    for (int k = 0; k < 10; ++k) {
        const QTableWidgetItem *item = table->horizontalHeaderItem(k);
        header << csvField(item ? item->text() : QString());
    }
    lines << header.join(QLatin1Char(';'));
    for (int row = 0; row < table->rowCount(); ++row) {
        QStringList cells;
        for (int k = 0; k < 10; ++k) {
            const QTableWidgetItem *item = table->item(row, k);
            cells << csvField(item ? item->text() : QString());
        }
        lines << cells.join(QLatin1Char(';'));
    }
    return lines.join(QLatin1Char('\n'));
}

QString ActionLogPanel::fileName(const QDate &from, const QDate &to, const QString &format)
{
    // A short date such as 12/15/2026 would be read as folders: the file
    // dialog would offer "2026.csv".
    auto dateText = [&format](const QDate &date) {
        QString text = date.toString(format);
        // With the format M/d/yyyy, 12/15/2026 becomes 12.15.2026.
        for (const QChar separator : {QLatin1Char('/'), QLatin1Char('\\'), QLatin1Char(':')})
            text.replace(separator, QLatin1Char('.'));
        return text;
    };
    // The two-argument arg() fills both places at once, so a "%" in the first date text is not
    // taken for a placeholder.
    return QStringLiteral("log_%1-%2.csv").arg(dateText(from), dateText(to));
}

void ActionLogPanel::exportTo(QWidget *window, const QString &folder, const SaveChooser &choose)
{
    if (table->rowCount() == 0)
        return;
    const QString name = fileName(first->date(), last->date(), TableCells::dateFormat());
    const QString chosen = choose(window, tx(QStringLiteral("Choose CSV file")), QDir(folder).filePath(name),
                                  QStringLiteral("CSV (*.csv)"));
    if (chosen.isEmpty())
        return;
    // Stored before the file is opened, so the chosen folder is remembered even when opening
    // fails.
    Settings::writeValue(QStringLiteral("LP"), QFileInfo(chosen).absolutePath());
    QFile file(chosen);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
        emit failed(tx(QStringLiteral("Cannot open file %1")).arg(QDir::toNativeSeparators(chosen)) + QLatin1Char('\n')
                    + FileErrorText::of(file));
        return;
    }
    file.write(csv().toLocal8Bit());
}
