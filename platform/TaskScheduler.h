#pragma once
// Runs the frame-stepped tasks of one engine (see platform/Task.h). The engine resumes due tasks in
// its task phase; components start and stop theirs through Component::StartTask / StopTask.
// The scheduler owns every coroutine frame it was given and destroys it when the task ends, is
// stopped, or its owner component is destroyed. Main thread only.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/Task.h"
#include "platform/Time.h"

namespace Velmora {

class Component;
class Engine;

class TaskScheduler {
public:
    explicit TaskScheduler(Engine& engine) : engine_(engine) {}
    ~TaskScheduler();
    TaskScheduler(const TaskScheduler&) = delete;
    TaskScheduler& operator=(const TaskScheduler&) = delete;

    // Runs `task` at once up to its first wait. The handle stays valid (and IsRunning false) if the
    // task finished in that first run. Throws std::invalid_argument for an empty task.
    TaskHandle Start(Component& owner, Task task);
    // Destroys the task's coroutine frame (after its current step, if it is the one running).
    // With `owner`, only a task of that component is touched (a handle copied into a clone must
    // not reach the original's task).
    void Stop(TaskHandle handle, const Component* owner = nullptr);
    bool IsRunning(TaskHandle handle, const Component* owner = nullptr) const;
    // Ends every task owned by `owner` (called when the owner is destroyed).
    void StopOwnedBy(const Component& owner);
    std::size_t RunningCount() const;

    // Called by the engine at the start of each frame, before anything can start a task.
    void BeginFrame(const FrameTime& time);
    // The task phase: resumes, once, every task whose wait is over. Tasks started or re-armed
    // during this frame wait at least until the next one.
    void ResumeDue();

private:
    struct Entry {
        std::uint64_t id = 0;
        Component* owner = nullptr;
        Task::Handle handle{};
        std::int64_t lastRunFrame = -1;
        TaskWait::Kind kind = TaskWait::Kind::NextFrame;
        double resumeAt = 0.0;  // scene seconds, for Kind::Seconds
        bool running = false;
        bool stopRequested = false;
    };

    bool IsDue(const Entry& entry) const;
    void RunStep(std::size_t index);
    void Finish(Entry& entry);
    void CompactIfIdle();
    Entry* Find(TaskHandle handle, const Component* owner);
    const Entry* Find(TaskHandle handle, const Component* owner) const;

    Engine& engine_;
    std::vector<Entry> entries_;
    std::uint64_t nextId_ = 1;
    std::int64_t currentFrame_ = -1;  // -1 before the first frame
    double currentTime_ = 0.0;
    int busy_ = 0;  // > 0 while a task runs or the task phase iterates: indices must stay put
};

}  // namespace Velmora
