// A fixed pool of worker threads of the runtime's own. Threads start idle and sleep on a
// condition variable until a task is queued; each task is a callable that receives the index of
// the thread running it. The pipeline owner queues one endless stage loop per thread.
//
// Ownership and shutdown: the pool owns its threads. The destructor lets every running task end
// on its own (the owner stops its loops first), drops the tasks still waiting and joins every
// thread. Nothing thrown by a task is lost: the thread catches it, keeps the first one for
// TakeError and goes on with the next task.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace ctpl {

class thread_pool {
public:
    // A callable wrapped in a type of ours: containers of it are instantiated with hidden
    // visibility, so none of their code leaves the shared library as an export.
    struct Task {
        std::function<void(int32_t)> run;
    };

    explicit thread_pool(int32_t threads) {
        workers_.reserve(static_cast<size_t>(threads));
        for (int32_t i = 0; i < threads; ++i) workers_.emplace_back([this, i] { Work(i); });
    }

    ~thread_pool() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
            tasks_.clear();
        }
        wake_.notify_all();
        for (std::thread& t : workers_) t.join();
    }

    thread_pool(const thread_pool&) = delete;
    thread_pool& operator=(const thread_pool&) = delete;

    int32_t size() const { return static_cast<int32_t>(workers_.size()); }

    // Queues a task for the next idle thread.
    void push(std::function<void(int32_t)> task) {
        {
            std::lock_guard lock(mutex_);
            tasks_.push_back(Task{std::move(task)});
        }
        wake_.notify_one();
    }

    // Deletes every task not yet taken, without running it.
    void clear_queue() {
        std::lock_guard lock(mutex_);
        tasks_.clear();
    }

    // The first exception a task let out since the last call, or null.
    std::exception_ptr TakeError() {
        std::lock_guard lock(mutex_);
        return std::exchange(error_, nullptr);
    }

private:
    void Work(int32_t index) {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return done_ || !tasks_.empty(); });
            if (done_) return;
            Task task = std::move(tasks_.front());
            tasks_.pop_front();
            lock.unlock();
            std::exception_ptr thrown;
            try {
                task.run(index);
            } catch (...) {
                thrown = std::current_exception();
            }
            lock.lock();
            if (thrown && !error_) error_ = thrown;
        }
    }

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Task> tasks_;
    std::vector<std::thread> workers_;
    std::exception_ptr error_;
    bool done_ = false;
};

}  // namespace ctpl
