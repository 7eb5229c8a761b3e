#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

// The relays of the list and what each answered to the hello of this attempt
// (1 takes the project, 0 refuses, 2 is full), from which one is chosen.
class RelayChoice
{
public:
    explicit RelayChoice(const QStringList &hosts) : m_hosts(hosts) {}

    const QStringList &hosts() const { return m_hosts; }
    const QMap<int, int> &answers() const { return m_answers; }
    // This attempt has chosen its relay: later hello answers change nothing.
    bool chosen() const { return m_chosen; }
    void setChosen() { m_chosen = true; }
    // A new attempt: no answer yet, nothing chosen.
    void restart();
    void forgetAnswers() { m_answers.clear(); }
    // True once every relay of the list has answered.
    bool recordAnswer(int index, const QByteArray &payload);
    bool anyFull() const { return m_answers.values().contains(2); }
    // The relays that take the project.
    QList<int> candidates() const;

    // The index of `address` in the list, 0 when it is not there.
    int indexOf(const QString &address) const;
    // The answers for the monitor: the current relay first, then the others
    // with their sign.
    QString answersText(int currentIndex) const;
    // The next candidate after `last`, rotating over `count` relays.
    static int nextIndex(int last, const QList<int> &candidates, int count);
    static QString ipv4Text(quint32 address);

private:
    QStringList m_hosts;   // deciphered, of the link mode
    QMap<int, int> m_answers;
    bool m_chosen = false;
};
