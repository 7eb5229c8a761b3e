#pragma once

#include <QDate>
#include <QString>

class DBManager;

// The once-a-day work of a project: the backup archive (when the project
// asks for one) and the recalculation of values that depend on the date.
// The project's settings keep the day of the last completed run in "td".
class DailyJob
{
public:
    DailyJob(DBManager *manager, const QDate &today);

    // Does nothing when today's run has completed already.
    void run();
    // Writes today's archive into "Backup" beside the projects folder; true
    // when it was written, exists already or is not asked for.
    bool autoBackup();

    QString archivePath() const;
    static QString backupFolderName() { return QStringLiteral("Backup"); }

private:
    QString settingsPath() const;

    DBManager *m_manager;
    QDate m_today;
};
