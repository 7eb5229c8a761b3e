#pragma once

#include "monitorRecord.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

class QTableWidget;

// The monitor tab: the lines each project's runtime reports, kept per
// project (the newest at most lineLimit), the selected project's shown
// newest first.
class MonitorPanel : public QObject
{
    Q_OBJECT
public:
    static constexpr int lineLimit = 2000;

    MonitorPanel(QTableWidget *table, QObject *parent);

    // Keeps a line of project; shown at once when current is that project.
    void add(const QString &project, const monitorRecord &record, const QString &current);
    // Fills the table with the lines of project.
    void show(const QString &project);
    QList<monitorRecord> lines(const QString &project) const { return records.value(project); }

private:
    QTableWidget *table;
    QHash<QString, QList<monitorRecord>> records;
    QString shown; // the project whose lines the table holds
};
