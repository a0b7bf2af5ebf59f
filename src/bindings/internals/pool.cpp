#include <pybind11/stl.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "agent/worker_pool.h"
#include "bindings/internals/internals.h"

namespace py = pybind11;

namespace lumetra_internals {

// The worker pool with a job that counts how often each index runs; the indices in `slow` take
// a millisecond, so that the other threads run out of their shares and take theirs.
void bindPool(py::module_& module) {
    module.def(
        "poolRuns",
        [](int threads, int count, const std::vector<int>& slow, int jobs) {
            WorkerPool pool(threads);
            std::vector<std::atomic<int>> runs(static_cast<size_t>(count));
            auto job = [&](int index) {
                for (int s : slow)
                    if (s == index) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                runs[static_cast<size_t>(index)].fetch_add(1);
            };
            {
                py::gil_scoped_release released;
                for (int j = 0; j < jobs; ++j) pool.run(count, job);
            }
            std::vector<int> out;
            for (auto& r : runs) out.push_back(r.load());
            return out;
        },
        py::arg("threads"), py::arg("count"), py::arg("slow"), py::arg("jobs"));
}

} // namespace lumetra_internals
