/*
 * Keeps the relays' answers to one round of hellos, keyed by position in the host list, and
 * derives from them who can be chosen. recordAnswer() collects, candidates() filters, and
 * nextIndex() picks one in rotation; restart() begins the next round.
 */
#include "RelayChoice.h"

#include "Util.h"

#include <QHostAddress>

void RelayChoice::restart()
{
    m_answers.clear();
    m_chosen = false;
}

bool RelayChoice::recordAnswer(int index, const QByteArray &payload)
{
    bool ok = false;
    const int value = Util::payloadText(payload).trimmed().toInt(&ok);
    // Text that is not a number counts as a refusal. A repeated answer replaces the earlier one,
    // so the size compares distinct relays with the list.
    m_answers.insert(index, ok ? value : 0);
    return m_answers.size() == m_hosts.size();
}

QList<int> RelayChoice::candidates() const
{
    QList<int> candidates;
    for (auto it = m_answers.cbegin(); it != m_answers.cend(); ++it) {
        if (it.value() == 1)
            candidates << it.key();
    }
    return candidates;
}

int RelayChoice::indexOf(const QString &address) const
{
    const QHostAddress wanted(address);
    for (int i = 0; i < m_hosts.size(); ++i) {
        const QHostAddress entry(m_hosts.at(i));
        if (entry.isNull() || wanted.isNull()) {
            if (m_hosts.at(i).compare(address, Qt::CaseInsensitive) == 0)
                return i;
            continue;
        }
        if (entry.isEqual(wanted, QHostAddress::ConvertV4MappedToIPv4))
            return i;
    }
    return 0;
}

QString RelayChoice::answersText(int currentIndex) const
{
    QString text;
    if (currentIndex != -1)
        text = QStringLiteral("%1. ").arg(currentIndex + 1);
    for (auto it = m_answers.cbegin(); it != m_answers.cend(); ++it) {
        if (it.key() == currentIndex)
            continue;
        QString sign;
        if (it.value() == 1)
            sign = QStringLiteral("+");
        else if (it.value() == 0)
            sign = QStringLiteral("-");
        else if (it.value() == 2)
            sign = QStringLiteral("#");
        // With current index 1 and answers 0:1, 1:1, 2:2 the text is "2. 1+ 3# ".
        text += QStringLiteral("%1%2 ").arg(it.key() + 1).arg(sign);
    }
    return text;
}

int RelayChoice::nextIndex(int last, const QList<int> &candidates, int count)
{
    // Rotates over the real length of the list: a fixed cycle would never
    // reach entries past it. A last index outside the list starts from the top.
    if (count <= 0 || candidates.isEmpty())
        return candidates.isEmpty() ? 0 : candidates.first();
    // Starting from the last entry makes index 0 the first one tried.
    if (last < 0 || last >= count)
        last = count - 1;
    int index = last;
    // A full turn ends on `last` itself, so a sole candidate is returned again: count 3, last 1,
    // candidates {1} tries 2, 0, 1.
    for (int step = 0; step < count; ++step) {
        index = (index + 1) % count;
        if (candidates.contains(index))
            return index;
    }
    return candidates.first();
}

QString RelayChoice::ipv4Text(quint32 address)
{
    return QStringLiteral("%1.%2.%3.%4")
        .arg((address >> 24) & 0xff)
        .arg((address >> 16) & 0xff)
        .arg((address >> 8) & 0xff)
        .arg(address & 0xff);
}
