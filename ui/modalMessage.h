#pragma once

#include <QDialog>
#include <QList>
#include <QPair>

class QPlainTextEdit;
class QTabWidget;
class QToolButton;

// The small modal dialog in which the operator writes a text for connected
// clients; with `clean` set the clients are disconnected after it. It knows
// only the addressed clients (number, relayed) and hands them back with the
// text through Message.
class modalMessage : public QDialog
{
    Q_OBJECT
public:
    modalMessage(QWidget *parent, const QList<QPair<quint8, bool>> &clientIds, bool clean);
    ~modalMessage() override;

signals:
    void Message(QList<QPair<quint8, bool>> clientIds, QString text, bool clean);

public slots:
    void messageTextChanged();
    void sendClicked();

private:
    struct Form;
    Form *form;
    QList<QPair<quint8, bool>> clientIds;
    bool clean;
};
