// Threads with a stop flag, thread-local slots and the main-thread mark.
#pragma once

#include <cstddef>
#include <cstdint>
#include <pthread.h>

class Mutex;
struct ThreadRecord;

// Called on the new thread with its record.
typedef void (*ThreadFunction)(ThreadRecord* record);

// The owner creates the record zeroed with its term mutex (Thread_RecordInit). To stop the
// thread it calls Thread_RequestStop (stop flag set under the term mutex) and Thread_Join; the
// thread function checks Thread_ShouldStop once per pass of its loop.
struct ThreadRecord {
    pthread_t handle;         // the system thread (full width)
    uint32_t lastError;       // errno of a failed start
    bool stop;                // set by the owner to ask the thread to return
    bool running;             // true from Thread_Start until the function returns
    void* userData;           // the owner's data for the thread function
    ThreadFunction function;  // the thread's work, called with this record
    Mutex* termMutex;         // "TermMutex"
};

// Zeroes the record and creates its term mutex.
void Thread_RecordInit(ThreadRecord* record);
// Destroys the term mutex (the thread must have ended).
void Thread_RecordFree(ThreadRecord* record);

// Starts the thread. priority: 0 below normal, 1 normal, 2 time critical (best effort), any
// other value leaves it. False (and the error kept in the record) when the thread could not be
// created. name is not kept.
bool Thread_Start(ThreadRecord* record, ThreadFunction function, void* userData, const char* name,
                  int priority);
// The entry of every engine thread: marks it as not the main thread, runs the function, then
// clears the running flag.
void* Thread_EntryRoutine(void* record);
// Waits without limit for the thread to end.
void Thread_Join(ThreadRecord* record);
void Thread_Sleep(int milliseconds);
// Stack size of a thread started without one of its own (1 MiB unless the stack limit is lower).
size_t Thread_DefaultStackBytes();

// Sets the stop flag under the term mutex.
void Thread_RequestStop(ThreadRecord* record);
// Reads the stop flag under the term mutex.
bool Thread_ShouldStop(ThreadRecord* record);
bool Thread_IsRunning(const ThreadRecord* record);

// Thread-local slots; Thread_TlsAlloc gives -1 when none is left.
int Thread_TlsAlloc();
void Thread_TlsSet(int slot, void* value);
void* Thread_TlsGet(int slot);

// The engine's thread-local slot: 1 on the main thread (set at start-up by
// Thread_MarkMainThread), null on every thread started by Thread_Start.
extern int g_ThreadTlsSlot;
void Thread_MarkMainThread();
bool Thread_IsMainThread();

// True while more than reserve bytes of the calling thread's stack lie below the caller's frame
// (true too when the stack's bounds cannot be learnt). Recursive readers and writers of nested
// values check it before each level: nesting deep enough to use up the stack would crash them.
// The lowest address of the calling thread's stack, 0 when it cannot be learnt.
uintptr_t Thread_StackLow();
bool Thread_StackHasRoom(size_t reserve);
