#pragma once
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

// Threads that work through the indices 0 to count - 1 of one job at a time, the calling thread
// taking part, each index once. Thread t (the caller being 0) first takes its own share, t,
// t + T, t + 2T and so on, so that from job to job an index stays with one thread, and the data
// it works on in that core's cache; a thread done with its share takes the others' from their
// far end, so a thread the host runs slowly (its core shared with another process) holds up
// nobody: the others take its indices.
//
// A thread with nothing to do sleeps at once, never spins: on a core another process keeps busy,
// a spinning thread would take the time the thread it waits for needs.
class WorkerPool {
  public:
    // `threads` counts the caller too: 1 means no thread of its own.
    explicit WorkerPool(int threads);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    int threads() const { return static_cast<int>(workers.size()) + 1; }

    // Runs job(i) for every index and returns when all have returned; the first exception a
    // job threw is thrown again here (the other indices still run). Not reentrant.
    template <typename Job> void run(int count, Job& job) {
        runErased(count, &job, [](void* context, int index) { (*static_cast<Job*>(context))(index); });
    }

  private:
    friend struct PoolForkHooks; // worker_pool.cpp

    using Call = void (*)(void*, int);
    void runErased(int count, void* context, Call call);
    void workLoop(int self);
    void takeIndices(int self);
    int nextIndex(int self); // under `lock`; -1 when none is left

    // A thread's share of the job under way: indices first, first + T, ... up to last.
    struct Share {
        int first;
        int last;
    };

    std::vector<std::thread> workers;
    // Held through a whole job, and across a fork: a process forks between jobs. The child has
    // the calling thread alone, and its pool none of the workers (forkedChild).
    std::mutex jobLock;
    void forkedChild();
    std::mutex lock;
    std::condition_variable wake;
    std::condition_variable finished;
    // The job under way, set under `lock` before the generation moves on.
    void* context = nullptr;
    Call call = nullptr;
    std::vector<Share> shares; // one per thread
    // Changed and read under `lock`.
    int unfinished = 0; // indices not yet returned
    uint64_t generation = 0;
    bool stopping = false;
    std::exception_ptr failure;
};
