// Threads over POSIX threads.
#include "Platform/Thread.h"

#include "Platform/Mutex.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

int g_ThreadTlsSlot = -1;

namespace {

// Makes the engine's thread-local slot once.
pthread_once_t g_mainSlotOnce = PTHREAD_ONCE_INIT;

void MakeMainSlot() { g_ThreadTlsSlot = Thread_TlsAlloc(); }

// Per-thread priority through the thread's nice value; failures (no privilege) are ignored.
void ApplyPriority(int priority) {
    int nice = 0;
    switch (priority) {
        case 0: nice = 5; break;
        case 1: nice = 0; break;
        case 2: nice = -10; break;
        default: return;
    }
    const pid_t tid = static_cast<pid_t>(syscall(SYS_gettid));
    setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice);
}

struct StartInfo {
    ThreadRecord* record;
    int priority;
};

// Stack of every thread started without a size of its own: the engine's, the C++ library's and
// the libraries' and drivers' (a graphics driver starts two per core). The system's default is the
// main thread's stack limit, 8 MiB and often more, reserved again for every thread out of the
// process's address space; a thread's work here needs a fraction of 1 MiB. The sanitizer builds
// give their instrumented frames room to grow.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr size_t kThreadStackBytes = 4u << 20;
#else
constexpr size_t kThreadStackBytes = 1u << 20;
#endif

// Lowers the default before main runs, ahead of any thread; a smaller default is kept.
struct DefaultThreadStack {
    DefaultThreadStack() {
        pthread_attr_t attr;
        if (pthread_getattr_default_np(&attr) != 0) return;
        size_t size = 0;
        if (pthread_attr_getstacksize(&attr, &size) == 0 && size > kThreadStackBytes &&
            pthread_attr_setstacksize(&attr, kThreadStackBytes) == 0)
            pthread_setattr_default_np(&attr);
        pthread_attr_destroy(&attr);
    }
} g_defaultThreadStack;

}  // namespace

size_t Thread_DefaultStackBytes() {
    pthread_attr_t attr;
    size_t size = 0;
    if (pthread_getattr_default_np(&attr) != 0) return 0;
    pthread_attr_getstacksize(&attr, &size);
    pthread_attr_destroy(&attr);
    return size;
}

void Thread_RecordInit(ThreadRecord* record) {
    if (record == nullptr) return;
    std::memset(static_cast<void*>(record), 0, sizeof *record);
    Mutex::Init(&record->termMutex, "TermMutex");
}

void Thread_RecordFree(ThreadRecord* record) {
    if (record == nullptr) return;
    Mutex::Destroy(&record->termMutex);
}

void* Thread_EntryRoutine(void* arg) {
    ThreadRecord* record = static_cast<ThreadRecord*>(arg);
    if (g_ThreadTlsSlot >= 0) Thread_TlsSet(g_ThreadTlsSlot, nullptr);
    if (record->function != nullptr) record->function(record);
    __atomic_store_n(&record->running, false, __ATOMIC_RELEASE);
    return nullptr;
}

namespace {

void* PriorityEntry(void* arg) {
    StartInfo info = *static_cast<StartInfo*>(arg);
    delete static_cast<StartInfo*>(arg);
    ApplyPriority(info.priority);
    return Thread_EntryRoutine(info.record);
}

}  // namespace

bool Thread_Start(ThreadRecord* record, ThreadFunction function, void* userData,
                  const char* /*name*/, int priority) {
    if (record == nullptr) return false;
    record->function = function;
    record->userData = userData;
    __atomic_store_n(&record->running, true, __ATOMIC_RELEASE);
    StartInfo* info = new StartInfo{record, priority};
    const int rc = pthread_create(&record->handle, nullptr, PriorityEntry, info);
    if (rc != 0) {
        delete info;
        // The handle is unspecified after a failed create; clear it so a later join skips it.
        record->handle = pthread_t{};
        record->lastError = static_cast<uint32_t>(rc);
        __atomic_store_n(&record->running, false, __ATOMIC_RELEASE);
        return false;
    }
    return true;
}

void Thread_Join(ThreadRecord* record) {
    if (record == nullptr || record->handle == pthread_t{}) return;
    pthread_join(record->handle, nullptr);
    record->handle = pthread_t{};
}

void Thread_Sleep(int milliseconds) {
    if (milliseconds <= 0) {
        sched_yield();
        return;
    }
    timespec ts;
    ts.tv_sec = milliseconds / 1000;
    ts.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000;
    while (nanosleep(&ts, &ts) == -1 && errno == EINTR) {
    }
}

void Thread_RequestStop(ThreadRecord* record) {
    if (record == nullptr) return;
    MutexGuard guard(record->termMutex);
    __atomic_store_n(&record->stop, true, __ATOMIC_RELEASE);
}

bool Thread_ShouldStop(ThreadRecord* record) {
    if (record == nullptr) return true;
    MutexGuard guard(record->termMutex);
    return __atomic_load_n(&record->stop, __ATOMIC_ACQUIRE);
}

bool Thread_IsRunning(const ThreadRecord* record) {
    return record != nullptr && __atomic_load_n(&record->running, __ATOMIC_ACQUIRE);
}

int Thread_TlsAlloc() {
    pthread_key_t key;
    if (pthread_key_create(&key, nullptr) != 0) return -1;
    return static_cast<int>(key);
}

void Thread_TlsSet(int slot, void* value) {
    if (slot >= 0) pthread_setspecific(static_cast<pthread_key_t>(slot), value);
}

void* Thread_TlsGet(int slot) {
    if (slot < 0) return nullptr;
    return pthread_getspecific(static_cast<pthread_key_t>(slot));
}

void Thread_MarkMainThread() {
    pthread_once(&g_mainSlotOnce, MakeMainSlot);
    Thread_TlsSet(g_ThreadTlsSlot, reinterpret_cast<void*>(1));
}

bool Thread_IsMainThread() {
    return g_ThreadTlsSlot >= 0 && Thread_TlsGet(g_ThreadTlsSlot) == reinterpret_cast<void*>(1);
}

uintptr_t Thread_StackLow()
{
    thread_local const uintptr_t low = [] {
        uintptr_t result = 0;
        pthread_attr_t attr;
        if (pthread_getattr_np(pthread_self(), &attr) == 0) {
            void* addr = nullptr;
            size_t size = 0;
            if (pthread_attr_getstack(&attr, &addr, &size) == 0) result = reinterpret_cast<uintptr_t>(addr);
            pthread_attr_destroy(&attr);
        }
        return result;
    }();
    return low;
}

bool Thread_StackHasRoom(size_t reserve)
{
    const uintptr_t low = Thread_StackLow();
    const uintptr_t here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    return !low || here - low > reserve;
}
