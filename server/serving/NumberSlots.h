#pragma once

#include <QList>

#include <array>

// Records by client number (0..255), one slot a number: a datagram's lookup
// is an index, where a map walked a tree of pointers for each one.
template <typename T>
class NumberSlots
{
public:
    T *value(quint8 number) const { return m_slots[number]; }
    bool contains(quint8 number) const { return m_slots[number] != nullptr; }
    int size() const { return m_count; }
    bool isEmpty() const { return m_count == 0; }

    // Takes the slot's earlier record out and gives it back (null for none).
    T *insert(quint8 number, T *record)
    {
        T *earlier = take(number);
        if (record) {
            m_slots[number] = record;
            ++m_count;
        }
        return earlier;
    }
    T *take(quint8 number)
    {
        T *record = m_slots[number];
        if (record) {
            m_slots[number] = nullptr;
            --m_count;
        }
        return record;
    }
    // The numbers held, in ascending order.
    QList<quint8> keys() const
    {
        QList<quint8> numbers;
        for (int n = 0; n < 256 && numbers.size() < m_count; ++n) {
            if (m_slots[n])
                numbers.append(quint8(n));
        }
        return numbers;
    }
    template <typename F>
    void forEach(F &&f) const
    {
        for (T *record : m_slots) {
            if (record)
                f(record);
        }
    }

private:
    std::array<T *, 256> m_slots{};
    int m_count = 0;
};
