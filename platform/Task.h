#pragma once
// Frame-stepped tasks as C++20 coroutines. A task is a coroutine returning Task; inside it
//   co_await NextFrame{};          // resume in the task phase of the next frame
//   co_await WaitForSeconds{0.5};  // resume in the first task phase 0.5 s of scene time later
// Write tasks as member or free functions: a coroutine lambda keeps its captures in the lambda
// object, which a temporary lambda no longer has when the task resumes.
// A task runs at most once per frame: a wait begun in a frame ends in a later one, even a wait of
// 0 s. Scene times are compared with a 1e-9 s tolerance.
// A task is started through its owning component (Component::StartTask), runs at once up to its
// first wait, and then resumes in the engine's task phase on the main thread. It can be stopped by
// its handle and ends when its owner component is destroyed. An exception escaping a task ends
// that task and is logged with the owner's name.
#include <coroutine>
#include <cstdint>
#include <exception>
#include <utility>

namespace Velmora {

struct NextFrame {};
struct WaitForSeconds {
    double seconds = 0.0;
};

// What a suspended task waits for.
struct TaskWait {
    enum class Kind { None, NextFrame, Seconds };
    Kind kind = Kind::None;
    double seconds = 0.0;
};

class Task {
public:
    struct promise_type {
        TaskWait wait;
        std::exception_ptr error;

        Task get_return_object() {
            return Task(std::coroutine_handle<promise_type>::from_promise(*this));
        }
        std::suspend_always initial_suspend() noexcept { return {}; }
        std::suspend_always final_suspend() noexcept { return {}; }
        void return_void() noexcept {}
        void unhandled_exception() noexcept { error = std::current_exception(); }

        std::suspend_always await_transform(NextFrame) noexcept {
            wait = {TaskWait::Kind::NextFrame, 0.0};
            return {};
        }
        std::suspend_always await_transform(WaitForSeconds w) noexcept {
            wait = {TaskWait::Kind::Seconds, w.seconds};
            return {};
        }
    };
    using Handle = std::coroutine_handle<promise_type>;

    Task() = default;
    explicit Task(Handle h) : handle_(h) {}
    Task(Task&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
    Task& operator=(Task&& other) noexcept {
        if (this != &other) {
            reset();
            handle_ = std::exchange(other.handle_, {});
        }
        return *this;
    }
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;
    ~Task() { reset(); }

    // Gives the coroutine frame to the scheduler, which destroys it when the task ends or stops.
    Handle release() { return std::exchange(handle_, {}); }
    bool valid() const { return static_cast<bool>(handle_); }

private:
    void reset() {
        if (handle_) handle_.destroy();
        handle_ = {};
    }
    Handle handle_{};
};

// Identifies a started task; 0 is "no task". Handles are never reused within one engine.
struct TaskHandle {
    std::uint64_t id = 0;
    explicit operator bool() const { return id != 0; }
    friend bool operator==(TaskHandle, TaskHandle) = default;
};

}  // namespace Velmora
