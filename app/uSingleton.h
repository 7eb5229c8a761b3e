#pragma once

#include <atomic>

// Gives a class one process-wide instance pointer. The derived constructor
// registers itself (the base cannot: the derived part does not exist yet when
// the base is built); the base destructor clears the pointer again.
// Readers take the pointer without a lock.
template <class T>
class uSingleton
{
public:
    static T *instance() { return s_instance.load(std::memory_order_acquire); }

protected:
    uSingleton() = default;
    ~uSingleton()
    {
        T *expected = s_instance.load(std::memory_order_relaxed);
        if (expected && static_cast<uSingleton *>(expected) == this)
            s_instance.store(nullptr, std::memory_order_release);
    }

    static void setInstance(T *object) { s_instance.store(object, std::memory_order_release); }

    uSingleton(const uSingleton &) = delete;
    uSingleton &operator=(const uSingleton &) = delete;

private:
    static inline std::atomic<T *> s_instance{nullptr};
};
