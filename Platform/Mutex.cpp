// Named recursive mutex over a POSIX recursive mutex.
#include "Platform/Mutex.h"

#include <cstdio>
#include <cstdlib>
#include <new>

// Wraps a POSIX recursive mutex, so a thread that holds it may lock it again and must unlock once
// per lock. Init and Create build the object with malloc and placement new, which is why Destroy
// calls the destructor by hand and then free.
Mutex::Mutex(const char* /*name*/) {
    m_handle = static_cast<pthread_mutex_t*>(std::malloc(sizeof(pthread_mutex_t)));
    if (m_handle == nullptr) {
        std::fputs("Mutex: out of memory\n", stderr);
        std::abort();
    }
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(m_handle, &attr);
    pthread_mutexattr_destroy(&attr);
}

Mutex::~Mutex() {
    pthread_mutex_destroy(m_handle);
    std::free(m_handle);
}

void Mutex::Init(Mutex** slot, const char* name) {
    if (slot == nullptr || __atomic_load_n(slot, __ATOMIC_ACQUIRE) != nullptr) return;
    void* raw = std::malloc(sizeof(Mutex));
    if (raw == nullptr) {
        std::fputs("Mutex: out of memory\n", stderr);
        std::abort();
    }
    Mutex* made = new (raw) Mutex(name);
    Mutex* expected = nullptr;
    // Publishes the finished mutex only if the slot is still null. The release half pairs with the
    // acquire load above, so a thread that sees the pointer also sees its handle.
    if (!__atomic_compare_exchange_n(slot, &expected, made, false, __ATOMIC_ACQ_REL,
                                     __ATOMIC_ACQUIRE)) {
        made->~Mutex();
        std::free(raw);
    }
}

Mutex* Mutex::Create(const char* name) {
    Mutex* made = nullptr;
    Init(&made, name);
    return made;
}

void Mutex::Destroy(Mutex** slot) {
    if (slot == nullptr) return;
    // Swapping in null first lets only one of several concurrent callers get the pointer and free
    // it.
    Mutex* m = __atomic_exchange_n(slot, nullptr, __ATOMIC_ACQ_REL);
    if (m != nullptr) {
        m->~Mutex();
        std::free(m);
    }
}

void Mutex::Lock() { pthread_mutex_lock(m_handle); }

void Mutex::Unlock() { pthread_mutex_unlock(m_handle); }

bool Mutex::TryLock() { return pthread_mutex_trylock(m_handle) == 0; }
