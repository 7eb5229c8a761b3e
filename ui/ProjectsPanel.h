#pragma once

#include <QObject>
#include <QPoint>
#include <QString>
#include <QStringList>

class ProjectHost;
class QAction;
class QMenu;
class QTableWidget;
class QTableWidgetItem;
class QWidget;

// The projects list: one row per project of the host with its load, link
// and user count marks, and its menu (Launch, Stop) over a row.
class ProjectsPanel : public QObject
{
    Q_OBJECT
public:
    // window is the parent of the menu.
    ProjectsPanel(QTableWidget *table, ProjectHost *host, QWidget *window);

    void createMenu();
    // Fills a row for every project, the first selected; returns the names.
    QStringList fill();
    // The names in the order of the rows.
    QStringList order() const;
    // False when no row is selected; else name holds the selected project.
    bool selected(QString *name) const;

    void setStateIcon(const QString &name, int mode);
    void setThreadInfo(const QString &name, int linkState, bool loaded);
    void setHostIcon(const QString &name, int connecting);
    void setUserCount(const QString &name, int count);
    void showMenu(QPoint pos);

public slots:
    void launchSelected();
    void stopSelected();

private:
    int row(const QString &name) const;
    // The cell of row and column, made when missing.
    QTableWidgetItem *cell(int row, int column);
    void setIcon(int row, int column, const QString &path, bool keepEmpty);
    // The name cell of the first selected row; null when none.
    const QTableWidgetItem *selectedNameItem() const;

    QTableWidget *table;
    ProjectHost *host;
    QWidget *window;
    int lastColumn;
    QMenu *menu = nullptr;
    QAction *launchAction = nullptr;
    QAction *stopAction = nullptr;
};
