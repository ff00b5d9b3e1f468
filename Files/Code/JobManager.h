// Job manager: small pieces of work run on worker threads, or on the main thread while it waits
// for the next frame. A job may carry a task token that it releases when it has run, and may list
// tokens that must all be released before it may start.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

class Mutex;
class IntIntMap;

typedef void (*JobFunction)(void* userData);

// One queued job.
struct Job {
    int64_t id;               // from the global job counter
    JobFunction function;     // called with the user data only
    int64_t value;            // kept with the job, not passed
    void* userData;           // argument of the function
    int32_t token;            // released after the run; -1 none
    int32_t* dependencies;    // owned copy of the dependency tokens, or null
    int32_t dependencyCount;  // entries of dependencies
};

class JobManager;

// A queue of jobs and the thread that runs them (none for the main worker).
class JobWorker {
public:
    JobWorker(JobManager* manager, int index, bool withThread);
    ~JobWorker();
    JobWorker(const JobWorker&) = delete;
    JobWorker& operator=(const JobWorker&) = delete;

    // Queues a job; the job id, or -1 without a function.
    int64_t PushJob(JobFunction function, int64_t value, void* userData, int32_t token,
                    const int32_t* dependencies, int32_t dependencyCount);
    // Runs the first runnable job; true when one ran or nothing is queued, false when every
    // queued job is blocked by a dependency.
    bool RunOneJob();

    // Starts the worker's thread ("Job Worker Thread") unless it runs; no effect for the main
    // worker. Safe to call from several threads at once.
    void Start();
    // Sets the stop flag under the term mutex and joins the thread.
    void Stop();

    int32_t Queued() const { return m_queued.load(); }
    int32_t Capacity() const { return m_capacity; }
    int32_t HighWater() const { return m_highWater; }
    int32_t Index() const { return m_index; }
    int32_t State() const { return m_state.load(); }
    int64_t RunningJobId() const { return m_runningJobId.load(); }
    bool HasThread() const { return m_hasThread; }

    void SetState(int32_t state) { m_state.store(state); }
    bool StopRequested();

private:
    JobManager* m_manager;             // owner (token map)
    bool m_hasThread;                  // false for the main worker
    std::thread m_thread;              // the worker thread once started
    std::atomic<bool> m_launched{false};  // Start has made (or is making) the thread
    Mutex* m_termMutex;                // "TermMutex": guards the stop flag
    bool m_stop = false;               // stop flag, read under the term mutex
    Job** m_ring = nullptr;            // ring buffer of queued jobs
    int32_t m_head = 0;                // next to run
    int32_t m_tail = 0;                // next free
    std::atomic<int32_t> m_queued{0};  // number of queued jobs
    int32_t m_capacity = 8;            // ring size
    int32_t m_highWater = 0;           // largest queued count seen
    int32_t m_index;                   // worker index, -1 = main worker
    std::atomic<int32_t> m_state{2};   // 1 running jobs, 2 idle
    std::atomic<int64_t> m_runningJobId{-1};  // job being run, -1 none
    Mutex* m_lock;                     // "JobWorker": guards ring, head and tail
};

class JobManager {
public:
    JobManager();
    ~JobManager();
    JobManager(const JobManager&) = delete;
    JobManager& operator=(const JobManager&) = delete;

    // Makes the workers (max(1, processors - 2), or workerCount when given >= 0: 0 means main
    // worker only), the main worker, the token map and the lock.
    void Init(int workerCount = -1);
    // Starts the thread ("Job Worker Thread") of every worker.
    void StartWorkers();
    // Stops and joins every worker thread (tests and shutdown; the engine never stops them);
    // jobs pushed afterwards wait until StartWorkers again.
    void StopWorkers();

    // Queues a job on the main worker (mainThread, or no workers) or on a worker; job id or -1.
    int64_t PushJob(JobFunction function, int64_t value, void* userData, int32_t token,
                    const int32_t* dependencies, int32_t dependencyCount, bool mainThread);
    // Runs main-thread jobs within budget microseconds; returns the budget left (>= 0).
    int64_t RunMainThreadJobs(int64_t budget);

    // A new task token with count 1.
    int32_t CreateTaskToken();
    // Adds a reference to a token (a job that carries it); reports a missing token.
    void AcquireTaskToken(int32_t token);
    // The same without the report: false when the token does not exist.
    bool TryAcquireTaskToken(int32_t token);
    // Drops a reference; at count 1 the token is removed (its dependants become runnable).
    void ReleaseTaskToken(int32_t token);
    // True while the token is alive.
    bool TokenAlive(int32_t token);

    int32_t WorkerCount() const { return m_workerCount; }
    JobWorker* Worker(int index) const { return index >= 0 && index < m_workerCount ? m_workers[index] : nullptr; }
    JobWorker* MainWorker() const { return m_mainWorker; }

    // The number of worker threads for a processor count: max(1, processors - 2).
    static int WorkerCountFor(int processors);

private:
    JobWorker** m_workers = nullptr;       // worker queues and threads
    int32_t m_workerCount = 0;             // entries of m_workers
    JobWorker* m_mainWorker = nullptr;     // run by the main thread (index -1)
    std::atomic<int32_t> m_tokenCounter{0};// next task token
    std::atomic<bool> m_running{false};    // StartWorkers called: pushes start their worker
    IntIntMap* m_tokens;                   // token -> reference count
    Mutex* m_lock = nullptr;               // "JobManager": guards the token map
};

// The one job manager (made at start-up).
extern JobManager* g_pJobManager;
