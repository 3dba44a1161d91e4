/*
 * Runs coroutine tasks step by step and owns their frames from Start until they end. Each frame,
 * BeginFrame sets the clock and ResumeDue then passes the due entries to RunStep, which resumes a
 * task and records its next wait. An ended task leaves an entry with an empty handle, and
 * CompactIfIdle removes such entries once busy_ is back to zero. busy_ is a counter because a
 * running task may start another, nesting one RunStep in the next.
 */
#include "platform/TaskScheduler.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "platform/Component.h"
#include "platform/Engine.h"
#include "platform/SceneObject.h"

namespace Velmora {

namespace {
// Scene times come from double sums of frame steps: 15 steps of 1/30 s must reach 0.5 s.
constexpr double kTimeTolerance = 1e-9;
}  // namespace

TaskScheduler::~TaskScheduler() {
    for (Entry& entry : entries_) {
        if (entry.handle) entry.handle.destroy();
    }
}

TaskHandle TaskScheduler::Start(Component& owner, Task task) {
    if (!task.valid()) throw std::invalid_argument("StartTask: the task is empty");
    Entry entry;
    entry.id = nextId_++;
    entry.owner = &owner;
    entry.handle = task.release();
    entry.lastRunFrame = currentFrame_;
    entries_.push_back(entry);
    RunStep(entries_.size() - 1);
    CompactIfIdle();
    // Uses the local entry for the id: the step may have reallocated entries_, and compaction may
    // already have removed a finished task's entry.
    return TaskHandle{entry.id};
}

void TaskScheduler::Stop(TaskHandle handle, const Component* owner) {
    Entry* entry = Find(handle, owner);
    if (!entry || !entry->handle) return;
    if (entry->running) {
        // Destroying a coroutine from inside itself is undefined; RunStep ends it after this step.
        entry->stopRequested = true;
        return;
    }
    entry->handle.destroy();
    entry->handle = {};
    CompactIfIdle();
}

bool TaskScheduler::IsRunning(TaskHandle handle, const Component* owner) const {
    const Entry* entry = Find(handle, owner);
    return entry && entry->handle && !entry->stopRequested;
}

void TaskScheduler::StopOwnedBy(const Component& owner) {
    for (Entry& entry : entries_) {
        if (entry.owner != &owner || !entry.handle) continue;
        if (entry.running) {
            entry.stopRequested = true;
            // The component is about to go away while its task is still on the stack; a null owner
            // keeps Finish from touching it.
            entry.owner = nullptr;
        } else {
            entry.handle.destroy();
            entry.handle = {};
        }
    }
    CompactIfIdle();
}

std::size_t TaskScheduler::RunningCount() const {
    return static_cast<std::size_t>(
        std::count_if(entries_.begin(), entries_.end(),
                      [](const Entry& e) { return e.handle && !e.stopRequested; }));
}

void TaskScheduler::BeginFrame(const FrameTime& time) {
    currentFrame_ = time.frame;
    currentTime_ = time.time;
}

void TaskScheduler::ResumeDue() {
    ++busy_;
    // Tasks started during this loop are appended with lastRunFrame == currentFrame_, so they are
    // not due; the bound still keeps the loop from chasing them.
    const std::size_t count = entries_.size();
    for (std::size_t i = 0; i < count; ++i) {
        if (IsDue(entries_[i])) RunStep(i);
    }
    --busy_;
    CompactIfIdle();
}

bool TaskScheduler::IsDue(const Entry& entry) const {
    if (!entry.handle || entry.running || entry.stopRequested) return false;
    if (entry.lastRunFrame >= currentFrame_) return false;  // never twice in one frame
    if (entry.kind == TaskWait::Kind::Seconds)
        return currentTime_ >= entry.resumeAt - kTimeTolerance;
    // A NextFrame wait needs no further test, since the frame check above already proves that a
    // later frame has begun.
    return true;
}

void TaskScheduler::RunStep(std::size_t index) {
    ++busy_;
    // The handle is copied out so that resuming does not depend on an entry that may move in
    // memory.
    Task::Handle handle = entries_[index].handle;
    entries_[index].running = true;
    entries_[index].lastRunFrame = currentFrame_;
    handle.resume();
    // The step may have started tasks (entries_ may have reallocated): index again.
    Entry& entry = entries_[index];
    entry.running = false;
    --busy_;
    // Tested before stopRequested, so a task that was asked to stop but ran to its end, or threw,
    // still goes through Finish and has its exception reported.
    if (handle.done()) {
        Finish(entry);
        return;
    }
    if (entry.stopRequested) {
        handle.destroy();
        entry.handle = {};
        return;
    }
    const TaskWait wait = handle.promise().wait;
    entry.kind =
        wait.kind == TaskWait::Kind::Seconds ? TaskWait::Kind::Seconds : TaskWait::Kind::NextFrame;
    // Counts from the frame's scene time, not from the moment within the frame: a 0.5 s wait begun
    // in a frame at 2.0 s is due in the first later frame at 2.5 s, less the tolerance.
    entry.resumeAt = currentTime_ + wait.seconds;
}

void TaskScheduler::Finish(Entry& entry) {
    // Copied before the frame is destroyed, because the promise that holds the error lives inside
    // the frame.
    std::exception_ptr error = entry.handle.promise().error;
    Component* owner = entry.owner;  // null when the owner is being destroyed
    entry.handle.destroy();
    entry.handle = {};
    if (!error) return;
    std::string what;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        what = e.what();
    } catch (...) {
        what = "unknown exception";
    }
    std::string objectName = "?";
    std::string componentName = "?";
    if (owner && owner->attached()) {
        objectName = owner->object().name();
        componentName = owner->TypeName();
    }
    engine_.ReportException(objectName, componentName, what);
}

// Erasing shifts later entries, which would invalidate the indices held by RunStep and ResumeDue.
// Until then Find can still return an ended entry, so its callers also test the handle.
void TaskScheduler::CompactIfIdle() {
    if (busy_ > 0) return;
    std::erase_if(entries_, [](const Entry& e) { return !e.handle; });
}

// Ids are unique, so the first match decides: a null `owner` accepts any task, and a different
// owner gives nullptr.
TaskScheduler::Entry* TaskScheduler::Find(TaskHandle handle, const Component* owner) {
    if (!handle) return nullptr;
    for (Entry& entry : entries_) {
        if (entry.id == handle.id) return !owner || entry.owner == owner ? &entry : nullptr;
    }
    return nullptr;
}

const TaskScheduler::Entry* TaskScheduler::Find(TaskHandle handle, const Component* owner) const {
    if (!handle) return nullptr;
    for (const Entry& entry : entries_) {
        if (entry.id == handle.id) return !owner || entry.owner == owner ? &entry : nullptr;
    }
    return nullptr;
}

}  // namespace Velmora
