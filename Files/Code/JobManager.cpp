// Job manager: worker queues, task tokens, worker threads and the main-thread jobs that run in
// the idle part of each frame wait.
#include "Files/Code/JobManager.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "Files/Code/Code_Error.h"
#include "Files/Variable/RobinHoodMaps.h"
#include "Platform/MemoryManager.h"
#include "Platform/MemoryManager_Failure.h"
#include "Platform/Mutex.h"
#include "Platform/Thread.h"
#include "Platform/Timing.h"

JobManager* g_pJobManager = nullptr;

namespace {

std::atomic<int64_t> g_jobCounter{0};

int64_t NowMicros()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void Job_Free(Job* job)
{
    if (job->dependencies) MM_Free(job->dependencies);
    delete job;
}

}  // namespace

// ---- JobWorker --------------------------------------------------------------------------------

JobWorker::JobWorker(JobManager* manager, int index, bool withThread)
    : m_manager(manager), m_hasThread(withThread), m_termMutex(nullptr), m_index(index), m_lock(nullptr)
{
    m_ring = MM_AllocArrayZero(Job*, (size_t)m_capacity);
    m_lock = new Mutex("JobWorker");
    if (withThread) m_termMutex = new Mutex("TermMutex");
}

JobWorker::~JobWorker()
{
    Stop();
    // Jobs that never ran are dropped with their dependency arrays.
    while (m_queued.load() > 0) {
        Job* job = m_ring[m_head];
        if (job) Job_Free(job);
        m_ring[m_head] = nullptr;
        m_head = (m_head + 1) % m_capacity;
        m_queued.fetch_sub(1);
    }
    MM_Free(m_ring);
    delete m_lock;
    delete m_termMutex;
}

bool JobWorker::StopRequested()
{
    if (!m_termMutex) return false;
    MutexGuard guard(m_termMutex);
    return m_stop;
}

// Until its stop flag is set the thread runs queued jobs; having run none (nothing queued, or
// every queued job blocked) it sleeps 250 microseconds before it looks again.
static void JobWorker_ThreadMain(JobWorker* worker)
{
    while (!worker->StopRequested()) {
        if (worker->Queued() > 0) {
            worker->SetState(1);
            if (worker->RunOneJob()) continue;
        } else {
            worker->SetState(2);
        }
        Timing_Sleep(250, false);
    }
}

void JobWorker::Start()
{
    if (!m_hasThread || m_launched.exchange(true)) return;
    {
        MutexGuard guard(m_termMutex);
        m_stop = false;
    }
    try {
        m_thread = std::thread(JobWorker_ThreadMain, this);
    } catch (const std::system_error&) {
        // No room left for the thread's stack: the exception would leave through the push into
        // callers that expect none. It is reported as the failed allocation it is, and the
        // worker's jobs wait for a later push to start it.
        m_launched.store(false);
        MemoryManager_ReportFailure(Thread_DefaultStackBytes());
    }
}

void JobWorker::Stop()
{
    if (!m_thread.joinable()) return;
    {
        MutexGuard guard(m_termMutex);
        m_stop = true;
    }
    m_thread.join();
    m_launched.store(false);
}

int64_t JobWorker::PushJob(JobFunction function, int64_t value, void* userData, int32_t token,
                           const int32_t* dependencies, int32_t dependencyCount)
{
    if (!function) return -1;
    Job* job = new Job;
    job->id = g_jobCounter.fetch_add(1);
    job->function = function;
    job->value = value;
    job->userData = userData;
    job->token = -1;
    job->dependencies = nullptr;
    job->dependencyCount = 0;
    bool tokenMissing = false;
    if (token >= 0) {
        job->token = token;
        tokenMissing = !m_manager->TryAcquireTaskToken(token);
    }
    if (dependencyCount > 0 && dependencies) {
        job->dependencies = MM_AllocArray(int32_t, (size_t)dependencyCount);
        std::memcpy(job->dependencies, dependencies, sizeof(int32_t) * (size_t)dependencyCount);
        job->dependencyCount = dependencyCount;
    }

    m_lock->Lock();
    if (m_queued.load() >= m_capacity - 1) {
        int32_t oldCapacity = m_capacity;
        int32_t newCapacity = oldCapacity ? oldCapacity * 2 : 2;
        Job** ring = MM_AllocArrayZero(Job*, (size_t)newCapacity);
        std::memcpy(ring, m_ring, sizeof(Job*) * (size_t)oldCapacity);
        if (m_tail < m_head) {
            // The wrapped front moves to just after the old end.
            std::memcpy(ring + oldCapacity, ring, sizeof(Job*) * (size_t)m_tail);
            std::memset(ring, 0, sizeof(Job*) * (size_t)m_tail);
            m_tail += oldCapacity;
        }
        MM_Free(m_ring);
        m_ring = ring;
        m_capacity = newCapacity;
    }
    m_ring[m_tail] = job;
    m_tail = (m_tail + 1) % m_capacity;
    int32_t queued = m_queued.fetch_add(1) + 1;
    if (queued > m_highWater) m_highWater = queued;
    int64_t id = job->id;
    m_lock->Unlock();
    // Reported once the job is queued: the report may unwind as a script exception.
    if (tokenMissing) Runtime_Error("JobManager::AcquireTaskToken() - token %d doesn't exist\n", token);
    return id;
}

bool JobWorker::RunOneJob()
{
    if (m_queued.load() == 0) return true;

    Job* job = nullptr;
    {
        MutexGuard guard(m_lock);
        if (m_queued.load() == 0) return true;
        int32_t i = m_head;
        for (;;) {
            Job* candidate = m_ring[i];
            bool runnable = true;
            for (int32_t d = 0; d < candidate->dependencyCount && runnable; ++d)
                if (m_manager->TokenAlive(candidate->dependencies[d])) runnable = false;
            if (runnable) {
                job = candidate;
                break;
            }
            i = (i + 1) % m_capacity;
            if (i == m_tail) return false;
        }
        if (i != m_head) m_ring[i] = m_ring[m_head];
        m_ring[m_head] = nullptr;
        m_head = (m_head + 1) % m_capacity;
        m_queued.fetch_sub(1);
    }

    // The job is freed and the running id cleared on every exit (a token report may unwind).
    struct Finish {
        JobWorker* worker;
        Job* job;
        ~Finish() {
            worker->m_runningJobId.store(-1);
            Job_Free(job);
        }
    } finish{this, job};
    m_runningJobId.store(job->id);
    if (m_hasThread) {
        // Nothing may leave a worker thread (an uncaught exception would end the program): a job
        // reports its own failure through its completion, and its token is released either way.
        try {
            job->function(job->userData);
        } catch (...) {
        }
    } else {
        job->function(job->userData);
    }
    if (job->token >= 0) m_manager->ReleaseTaskToken(job->token);
    return true;
}

// ---- JobManager -------------------------------------------------------------------------------

JobManager::JobManager() : m_tokens(new IntIntMap(128)), m_lock(new Mutex("JobManager")) {}

JobManager::~JobManager()
{
    StopWorkers();
    for (int i = 0; i < m_workerCount; ++i) delete m_workers[i];
    if (m_workers) MM_Free(m_workers);
    delete m_mainWorker;
    delete m_tokens;
    delete m_lock;
}

int JobManager::WorkerCountFor(int processors)
{
    return processors - 2 > 1 ? processors - 2 : 1;
}

void JobManager::Init(int workerCount)
{
    StopWorkers();
    for (int i = 0; i < m_workerCount; ++i) delete m_workers[i];
    if (m_workers) MM_Free(m_workers);
    delete m_mainWorker;

    if (workerCount < 0) {
        unsigned processors = std::thread::hardware_concurrency();
        workerCount = WorkerCountFor(processors ? (int)processors : 1);
    }
    m_workerCount = workerCount;
    m_workers = workerCount > 0 ? MM_AllocArrayZero(JobWorker*, (size_t)workerCount) : nullptr;
    for (int i = 0; i < workerCount; ++i) m_workers[i] = new JobWorker(this, i, true);
    m_mainWorker = new JobWorker(this, -1, false);
    m_tokenCounter.store(0);
    delete m_tokens;
    m_tokens = new IntIntMap(128);
}

void JobManager::StartWorkers()
{
    m_running.store(true);
    for (int i = 0; i < m_workerCount; ++i) m_workers[i]->Start();
}

void JobManager::StopWorkers()
{
    m_running.store(false);
    for (int i = 0; i < m_workerCount; ++i) m_workers[i]->Stop();
}

int64_t JobManager::PushJob(JobFunction function, int64_t value, void* userData, int32_t token,
                            const int32_t* dependencies, int32_t dependencyCount, bool mainThread)
{
    if (!m_mainWorker) Init(0);
    if (m_workerCount == 0 || mainThread)
        return m_mainWorker->PushJob(function, value, userData, token, dependencies, dependencyCount);

    // A job stays on the worker it is pushed to: an idle queue takes it at once, otherwise the
    // least loaded of the sampled workers does (the first found wins a tie).
    int sample = m_workerCount < 8 ? m_workerCount : 8;
    JobWorker* best = nullptr;
    for (int i = 0; i < sample; ++i) {
        JobWorker* candidate = m_workerCount > 8 ? m_workers[std::rand() % m_workerCount] : m_workers[i];
        if (candidate->Queued() == 0) {
            best = candidate;
            break;
        }
        if (!best || candidate->Queued() < best->Queued()) best = candidate;
    }
    const int64_t id = best->PushJob(function, value, userData, token, dependencies, dependencyCount);
    // A worker whose thread could not be made would never run this job: the push tries again.
    if (m_running.load()) best->Start();
    return id;
}

int64_t JobManager::RunMainThreadJobs(int64_t budget)
{
    if (!m_mainWorker || m_mainWorker->Queued() == 0) return budget;
    int64_t start = NowMicros();
    int64_t now = start;
    do {
        if (m_mainWorker->Queued() == 0) break;
        m_mainWorker->SetState(1);
        // Every queued job may be blocked: the loop goes on, so a token released by a worker
        // within the budget lets its dependants run in this wait.
        if (!m_mainWorker->RunOneJob()) std::this_thread::yield();
        now = NowMicros();
    } while (now < start + budget);
    int64_t left = budget - (now - start);
    return left > 0 ? left : 0;
}

int32_t JobManager::CreateTaskToken()
{
    MutexGuard guard(m_lock);
    int32_t token = m_tokenCounter.fetch_add(1);
    if (m_tokenCounter.load() < 0) m_tokenCounter.store(0);
    m_tokens->Insert(token, 1);
    return token;
}

bool JobManager::TryAcquireTaskToken(int32_t token)
{
    MutexGuard guard(m_lock);
    IntIntMap::Entry* e = m_tokens->Find(token);
    if (!e) return false;
    ++e->value;
    return true;
}

void JobManager::AcquireTaskToken(int32_t token)
{
    bool missing = false;
    {
        MutexGuard guard(m_lock);
        IntIntMap::Entry* e = m_tokens->Find(token);
        if (e) ++e->value;
        else missing = true;
    }
    if (missing) Runtime_Error("JobManager::AcquireTaskToken() - token %d doesn't exist\n", token);
}

void JobManager::ReleaseTaskToken(int32_t token)
{
    int problem = 0;
    int32_t count = 0;
    {
        MutexGuard guard(m_lock);
        IntIntMap::Entry* e = m_tokens->Find(token);
        if (!e) {
            problem = 1;
        } else if (e->value == 1) {
            m_tokens->Remove(token);
        } else if (e->value <= 0) {
            problem = 2;
            count = e->value;
        } else {
            --e->value;
        }
    }
    // Reported outside the lock: the report may unwind as a script exception.
    if (problem == 1) Runtime_Error("JobManager::ReleaseTaskToken() - token %d doesn't exist\n", token);
    if (problem == 2)
        Runtime_Error("JobManager::ReleaseTaskToken() - token %d has invalid refcount %d - have you missed an acquire?\n",
                      token, count - 1);
}

bool JobManager::TokenAlive(int32_t token)
{
    MutexGuard guard(m_lock);
    return m_tokens->Find(token) != nullptr;
}
