/*
 * Does a project's daily work in two parts: an optional archive of the project folder, then a
 * recalculation of the objects that depend on the current date. run() first compares the stored
 * day with m_today and leaves if they match. A failed backup does not stop the recalculation, but
 * the day is written back only if both parts succeeded. Both run() and autoBackup() get the
 * project folder through settingsPath(), so an empty path there switches off all of the work.
 */
#include "DailyJob.h"

#include "DBManager.h"
#include "TodayRecalc.h"
#include "Translator.h"
#include "kivoZip.h"
#include "omObject.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSettings>

namespace {

QString tx(const char *text)
{
    return Translator::translate(QString::fromUtf8(text));
}

} // namespace

DailyJob::DailyJob(DBManager *manager, const QDate &today)
    : m_manager(manager), m_today(today)
{
}

// The path is empty unless the folder bears exactly the project's name. run() then does nothing,
// and autoBackup() treats it as a backup nobody asked for.
QString DailyJob::settingsPath() const
{
    const QDir dir = m_manager->projectDir();
    if (dir.dirName() != m_manager->projectName())
        return QString();
    return dir.filePath(DBManager::settingsFileName);
}

QString DailyJob::archivePath() const
{
    if (m_manager->projectsFolder().isEmpty())
        return QString();
    const QDir parent = QFileInfo(m_manager->projectsFolder()).dir();
    // With /srv/projects as projects folder and a project named Shop, the file lands in
    // /srv/Backup as Shop_ plus the day plus .kbase. The arg() overload with several texts
    // replaces in one pass, so a % in the project name is not taken for a placeholder.
    return parent.filePath(backupFolderName() + QLatin1Char('/')
                           + QStringLiteral("%1_%2.%3").arg(m_manager->projectName(),
                                                            m_today.toString(QStringLiteral("yyyy-MM-dd")),
                                                            QStringLiteral("kbase")));
}

void DailyJob::run()
{
    const QString path = settingsPath();
    if (path.isEmpty())
        return;
    const QString today = m_today.toString(QStringLiteral("yyyyMMdd"));
    {
        QSettings settings(path, QSettings::IniFormat);
        // An unreadable value parses to an invalid date, which differs from today, so the work
        // runs.
        const QString td = settings.value(QStringLiteral("Properties/td")).toString();
        if (!td.isEmpty() && QDate::fromString(td, QStringLiteral("yyyyMMdd")) == m_today)
            return;
    }
    QElapsedTimer stopwatch;
    stopwatch.start();
    m_manager->writeDebug(QStringLiteral("td recalc"));
    m_manager->addMonitorRecord(tx("Auto backup, recalc"));

    // A failed backup or recalculation leaves "td" alone, so the next
    // trigger of the day tries again.
    bool complete = autoBackup();
    TodayRecalc recalc(m_manager, m_today);
    for (const omObject *object : m_manager->objects()) {
        if (!object || !TodayRecalc::dependsOnToday(object))
            continue;
        // A failed preparation ends the whole run with the day unwritten, whereas a failed
        // doRecalcObj() below only clears the flag and lets the other objects go on.
        if (!recalc.prepareRecalc(object->id)) {
            m_manager->addMonitorRecord(tx("Database update failed."));
            m_manager->writeDebug(QStringLiteral("prepareRecalc failed for %1").arg(object->id));
            return;
        }
        // Empty recalcIds mean there is nothing to do for this object; that does not count as a
        // failure.
        if (!recalc.recalcIds.isEmpty() && !recalc.doRecalcObj(object->id)) {
            m_manager->addMonitorRecord(tx("Recalc failed for object %1").arg(object->fullName()));
            complete = false;
        }
    }
    if (complete) {
        QSettings settings(path, QSettings::IniFormat);
        settings.setValue(QStringLiteral("Properties/td"), today);
        settings.sync();
    }
    m_manager->writeDebug(QStringLiteral("td recalc finished, time %1").arg(stopwatch.elapsed()));
}

bool DailyJob::autoBackup()
{
    m_manager->writeDebug(QStringLiteral("autoBackup"));
    const QString settings = settingsPath();
    if (settings.isEmpty() || !QFileInfo(QFileInfo(settings).path()).isDir())
        return true;
    if (QSettings(settings, QSettings::IniFormat).value(QStringLiteral("Properties/AutoArchive"), 0).toInt() == 0)
        return true;
    const QString target = archivePath();
    if (target.isEmpty())
        return false;
    const QString folder = QFileInfo(target).path();
    if (!QDir().mkpath(folder)) {
        m_manager->addMonitorRecord(tx("Backup failed: %1").arg(tx("Cannot create folder %1").arg(folder)));
        return false;
    }
    // When a failed recalculation makes run() repeat on the same day, the archive made earlier is
    // kept and the folder is not packed again.
    if (QFileInfo::exists(target))
        return true;
    kivoZip zip;
    const bool written = zip.compressFolder(QFileInfo(settings).absolutePath(), target, m_manager->projectName());
    // Left-out names and links are reported whether or not the archive was written; they do not
    // change the result, which depends on "written" alone.
    for (const QString &name : zip.refusedNames())
        m_manager->addMonitorRecord(tx("Backup skipped %1: its name cannot be restored safely").arg(name));
    for (const QString &name : zip.skippedLinks())
        m_manager->writeToLog(QStringLiteral("backup skipped %1: a link to a file outside the project folder").arg(name));
    if (!written) {
        m_manager->addMonitorRecord(tx("Backup failed: %1").arg(zip.errorText()));
        return false;
    }
    return true;
}
