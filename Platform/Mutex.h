// Named recursive mutex. The name given at creation documents the lock's role
// ("MemoryManagerMutex", "BucketMutex", "JobWorker", "TermMutex", ...) and is not kept.
#pragma once

#include <pthread.h>

class Mutex {
public:
    explicit Mutex(const char* name = nullptr);
    ~Mutex();
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    // Creates the mutex held through *slot when it does not exist yet. Safe when several
    // threads race to create it: one mutex wins, the others are destroyed. The Mutex object
    // itself comes from the system heap, so the memory manager may use this for its own locks.
    static void Init(Mutex** slot, const char* name);
    // A mutex for a function-local static made on first use (`static Mutex* const m =
    // Mutex::Create(...)`, which the language makes once, safely, whichever thread comes first).
    // It is never destroyed: threads still running at exit may take it. System heap, as Init.
    static Mutex* Create(const char* name);
    // Destroys a mutex made by Init and clears the slot.
    static void Destroy(Mutex** slot);

    void Lock();
    void Unlock();
    bool TryLock();

private:
    pthread_mutex_t* m_handle;  // recursive mutex on the system heap
};

// Locks a mutex for the lifetime of the guard; a null mutex is ignored.
class MutexGuard {
public:
    explicit MutexGuard(Mutex* m) : m_mutex(m) {
        if (m_mutex) m_mutex->Lock();
    }
    ~MutexGuard() {
        if (m_mutex) m_mutex->Unlock();
    }
    MutexGuard(const MutexGuard&) = delete;
    MutexGuard& operator=(const MutexGuard&) = delete;

private:
    Mutex* m_mutex;
};
