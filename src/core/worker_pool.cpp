#include "core/worker_pool.h"

#include <utility>

WorkerPool::WorkerPool(int threads) {
    for (int i = 1; i < threads; ++i) workers.emplace_back([this] { workLoop(); });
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
        count = jobCount;
        next = 0;
        unfinished = jobCount;
        failure = nullptr;
        ++generation;
    }
    wake.notify_all();
    takeIndices();
    std::unique_lock guard(lock);
    finished.wait(guard, [this] { return unfinished == 0; });
    if (failure) std::rethrow_exception(std::exchange(failure, nullptr));
}

// Indices are handed out under the lock: a job is a whole console step, long next to it.
void WorkerPool::takeIndices() {
    std::unique_lock guard(lock);
    while (next < count) {
        const int index = next++;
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

void WorkerPool::workLoop() {
    uint64_t seen = 0;
    for (;;) {
        {
            std::unique_lock guard(lock);
            wake.wait(guard, [&] { return stopping || generation != seen; });
            if (stopping) return;
            seen = generation;
        }
        takeIndices();
    }
}
