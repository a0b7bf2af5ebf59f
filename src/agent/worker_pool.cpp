#include "agent/worker_pool.h"

#include <algorithm>
#include <new>
#include <utility>

#include <pthread.h>

// A fork copies only the thread that calls it: a pool's workers are not in the child, where
// joining them would wait for ever (or fail). Every pool is held between jobs while the process
// forks, with its lock free of any worker; in the child each pool lets its workers go and runs
// its jobs on the calling thread alone.
struct PoolForkHooks {
    std::mutex poolsLock;
    std::vector<WorkerPool*> pools;

    static PoolForkHooks& get() {
        static PoolForkHooks* hooks = [] {
            auto* made = new PoolForkHooks; // never destroyed: a fork may come at any time
            pthread_atfork([] { get().hold(); }, [] { get().release(false); }, [] { get().release(true); });
            return made;
        }();
        return *hooks;
    }
    void add(WorkerPool* pool) {
        const std::lock_guard guard(poolsLock);
        pools.push_back(pool);
    }
    void remove(WorkerPool* pool) {
        const std::lock_guard guard(poolsLock);
        pools.erase(std::find(pools.begin(), pools.end(), pool));
    }
    void hold() {
        poolsLock.lock();
        for (WorkerPool* pool : pools) {
            pool->jobLock.lock();
            pool->lock.lock();
        }
    }
    void release(bool child) {
        for (WorkerPool* pool : pools) {
            pool->lock.unlock();
            pool->jobLock.unlock();
            if (child) pool->forkedChild();
        }
        poolsLock.unlock();
    }
};

WorkerPool::WorkerPool(int threads) : shares(static_cast<size_t>(std::max(threads, 1))) {
    for (int i = 1; i < threads; ++i) workers.emplace_back([this, i] { workLoop(i); });
    PoolForkHooks::get().add(this);
}

// The workers' threads are the parent's: their handles are let go, never joined. The condition
// variables still count them as waiting (destroying one would wait for them): new ones take
// their place, and the old are left as they are.
void WorkerPool::forkedChild() {
    for (std::thread& worker : workers) worker.detach();
    workers.clear();
    shares.resize(1);
    new (&wake) std::condition_variable;
    new (&finished) std::condition_variable;
}

WorkerPool::~WorkerPool() {
    PoolForkHooks::get().remove(this);
    {
        std::lock_guard guard(lock);
        stopping = true;
    }
    wake.notify_all();
    for (std::thread& worker : workers) worker.join();
}

void WorkerPool::runErased(int jobCount, void* jobContext, Call jobCall) {
    const std::lock_guard job(jobLock);
    {
        std::lock_guard guard(lock);
        context = jobContext;
        call = jobCall;
        const int threadCount = threads();
        for (int t = 0; t < threadCount; ++t) // the share's last index: the last below count of them, if any
            shares[static_cast<size_t>(t)] = {
                t, t < jobCount ? jobCount - 1 - (jobCount - 1 - t) % threadCount : -1};
        unfinished = jobCount;
        failure = nullptr;
        ++generation;
    }
    wake.notify_all();
    takeIndices(0);
    std::unique_lock guard(lock);
    finished.wait(guard, [this] { return unfinished == 0; });
    if (failure) std::rethrow_exception(std::exchange(failure, nullptr));
}

int WorkerPool::nextIndex(int self) {
    Share& own = shares[static_cast<size_t>(self)];
    if (own.first <= own.last) {
        const int index = own.first;
        own.first += threads();
        return index;
    }
    for (Share& other : shares) {
        if (other.first <= other.last) {
            const int index = other.last;
            other.last -= threads();
            return index;
        }
    }
    return -1;
}

// Indices are handed out under the lock: a job is a whole console step, long next to it.
void WorkerPool::takeIndices(int self) {
    std::unique_lock guard(lock);
    for (int index = nextIndex(self); index >= 0; index = nextIndex(self)) {
        guard.unlock();
        std::exception_ptr thrown;
        try {
            call(context, index);
        } catch (...) {
            thrown = std::current_exception();
        }
        guard.lock();
        if (thrown && !failure) failure = thrown;
        if (--unfinished == 0) finished.notify_all();
    }
}

void WorkerPool::workLoop(int self) {
    uint64_t seen = 0;
    for (;;) {
        {
            std::unique_lock guard(lock);
            wake.wait(guard, [&] { return stopping || generation != seen; });
            if (stopping) return;
            seen = generation;
        }
        takeIndices(self);
    }
}
