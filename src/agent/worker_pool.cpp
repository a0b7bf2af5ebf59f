#include "agent/worker_pool.h"

#include <algorithm>
#include <utility>

WorkerPool::WorkerPool(int threads) : shares(static_cast<size_t>(std::max(threads, 1))) {
    for (int i = 1; i < threads; ++i) workers.emplace_back([this, i] { workLoop(i); });
}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard guard(lock);
        stopping = true;
    }
    wake.notify_all();
    for (std::thread& worker : workers) worker.join();
}

void WorkerPool::runErased(int jobCount, void* jobContext, Call jobCall) {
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
