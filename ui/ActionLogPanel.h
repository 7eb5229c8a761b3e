#pragma once

#include <QObject>
#include <QString>

#include <functional>

class ProjectHost;
class QDate;
class QDateEdit;
class QTableWidget;
class QWidget;

// The action log tab: the selected project's log between two dates, asked
// of its runtime and shown as it arrives, and its export as CSV.
class ActionLogPanel : public QObject
{
    Q_OBJECT
public:
    using SaveChooser = std::function<QString(QWidget *, const QString &, const QString &, const QString &)>;

    // dateFormat: the window's, for the log's date column.
    ActionLogPanel(QTableWidget *table, QDateEdit *first, QDateEdit *last, ProjectHost *host,
                   const QString &dateFormat, QObject *parent);

    void clear();
    // Asks the runtime of project for its log; without one the table is emptied.
    void refresh(const QString &project);
    void fill(const QString &data);
    void setFirstToday();
    void setLastToday();

    // The CSV text of the shown log: header and rows, ";"-separated.
    QString csv() const;
    static QString csvField(const QString &text);
    static QString fileName(const QDate &first, const QDate &last, const QString &format);
    // Asks with choose for a file in folder and writes the CSV there.
    void exportTo(QWidget *window, const QString &folder, const SaveChooser &choose);

signals:
    // The export failed; the text tells why.
    void failed(const QString &text);

private:
    QTableWidget *table;
    QDateEdit *first;
    QDateEdit *last;
    ProjectHost *host;
    QString dateFormat;
};
