/*
 * Pins down when coroutine tasks run, wait, stop and fail. A Host component starts tasks, either
 * directly from the test or from its Update in a chosen frame; StartTask runs the coroutine to its
 * first wait at once, and later resumes happen in the task phase of a step, after the updates. The
 * small coroutines above the tests write the frame number into a journal, count resumes, or flag
 * the destruction of their frame. Frames count from 0, and a task started before the first step is
 * also stamped 0.
 */
#include "platform/TaskScheduler.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "platform/Engine.h"

namespace Velmora {
namespace {

using ::testing::ElementsAre;
using Journal = std::vector<std::string>;

// Owns tasks; optionally starts one from its Update in a chosen frame.
class Host : public ComponentOf<Host> {
public:
    // A factory and not a finished task, so the coroutine is created in the frame that starts it.
    // Left empty, Update starts nothing.
    std::function<Task()> startInUpdate;
    std::int64_t startFrame = -1;
    TaskHandle started;

    void Update() override {
        // The equality makes this happen in one frame only; the default of -1 matches none, as
        // frames count from 0.
        if (startInUpdate && engine().frameCount() == startFrame)
            started = StartTask(startInUpdate());
    }
};

// Sets a flag when the coroutine frame holding it is destroyed.
struct FrameGuard {
    bool* destroyed;
    ~FrameGuard() { *destroyed = true; }
};

// The name is taken by value and so lives in the coroutine frame; a reference to the caller's
// temporary would dangle after the first wait. The entry is written before the wait, so the first
// one carries the frame of the start.
Task Ticker(Journal& journal, Engine& engine, std::string name) {
    for (;;) {
        journal.push_back(name + "@" + std::to_string(engine.frameCount()));
        co_await NextFrame{};
    }
}

Task Waiter(Journal& journal, Engine& engine, double seconds) {
    journal.push_back("wait@" + std::to_string(engine.frameCount()));
    co_await WaitForSeconds{seconds};
    journal.push_back("done@" + std::to_string(engine.frameCount()));
}

Task Guarded(bool& destroyed, int& resumes) {
    // Lives in the coroutine frame, so its destructor reports the end of the task however it comes
    // about.
    FrameGuard guard{&destroyed};
    for (;;) {
        co_await NextFrame{};
        // Counts only returns from a wait; the run up to the first wait, inside StartTask, adds
        // nothing.
        ++resumes;
    }
}

Task ThrowsAfterOneFrame(bool& destroyed) {
    FrameGuard guard{&destroyed};
    co_await NextFrame{};
    throw std::runtime_error("task broke");
}

Task ThrowsAtOnce() {
    throw std::runtime_error("broke at start");
    // Never reached, but its presence makes this function a coroutine. Without it the exception
    // would leave the call itself, before StartTask received a task.
    co_return;
}

struct Fixture {
    Journal journal;
    Engine engine;
    Host& host = engine.scene().CreateObject("Owner").AddComponent<Host>();
};

TEST(TaskSchedulerTest, RunsAtOnceToTheFirstWaitThenOncePerFrameAfterUpdate) {
    Fixture f;
    // Started in frame 1's Update: it runs there at once and next in frame 2's task phase.
    f.host.startInUpdate = [&] { return Ticker(f.journal, f.engine, "t"); };
    f.host.startFrame = 1;
    // Four steps cover frames 0 to 3. A single "t@1" shows that the task phase of frame 1 does not
    // resume a task started in that frame's Update.
    for (int i = 0; i < 4; ++i) f.engine.Step();
    EXPECT_THAT(f.journal, ElementsAre("t@1", "t@2", "t@3"));
    EXPECT_TRUE(f.host.IsTaskRunning(f.host.started));
}

TEST(TaskSchedulerTest, ATaskStartedInTheTaskPhaseWaitsForTheNextFrame) {
    Fixture f;
    std::optional<TaskHandle> inner;
    // The closure has a name because the coroutine reads its captures through it after each wait;
    // a temporary closure would be gone by then.
    auto outer = [&]() -> Task {
        co_await NextFrame{};
        // Runs inner to its first wait inside this call, so "inner@0" comes before "outer@0". From
        // the next frame on, tasks resume in the order they were started, outer first.
        inner = f.host.StartTask(Ticker(f.journal, f.engine, "inner"));
        for (;;) {
            f.journal.push_back("outer@" + std::to_string(f.engine.frameCount()));
            co_await NextFrame{};
        }
    };
    f.host.StartTask(outer());
    for (int i = 0; i < 3; ++i) f.engine.Step();
    EXPECT_THAT(f.journal,
                ElementsAre("inner@0", "outer@0", "outer@1", "inner@1", "outer@2", "inner@2"));
}

TEST(TaskSchedulerTest, WaitForSecondsResumesInTheFirstFrameAtOrPastTheTime) {
    struct Case {
        std::int64_t startFrame;  // -1: before the first frame
        double seconds;
        std::string expected;
    };
    // Frames are 1/30 s apart; frame 15 is at 0.5 s within rounding.
    const Case cases[] = {
        {-1, 0.5, "done@15"}, {-1, 0.51, "done@16"}, {-1, 0.0, "done@0"},
        {3, 0.5, "done@18"},  {3, 0.0, "done@4"},    {3, -1.0, "done@4"},
    };
    // At 30 frames a second, 0.5 s is 15 frames, so a start in frame 3 ends in frame 18; 0.51 s is
    // 15.3 frames and rounds up to 16. A zero or negative wait still suspends, until the next task
    // phase: frame 0 before the first step, frame 4 after a start in frame 3.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        Fixture f;
        auto start = [&] { return Waiter(f.journal, f.engine, c.seconds); };
        if (c.startFrame < 0) {
            f.host.StartTask(start());
        } else {
            f.host.startInUpdate = start;
            f.host.startFrame = c.startFrame;
        }
        // Twenty steps reach frame 19, past the latest expected end.
        for (int i = 0; i < 20; ++i) f.engine.Step();
        ASSERT_EQ(f.journal.size(), 2u);
        EXPECT_EQ(f.journal[1], c.expected);
    }
}

TEST(TaskSchedulerTest, StopDestroysTheCoroutineFrame) {
    Fixture f;
    bool destroyed = false;
    int resumes = 0;
    const TaskHandle handle = f.host.StartTask(Guarded(destroyed, resumes));
    f.engine.Step();
    EXPECT_EQ(resumes, 1);
    EXPECT_TRUE(f.host.IsTaskRunning(handle));
    // The coroutine frame goes at once, without waiting for a step.
    f.host.StopTask(handle);
    EXPECT_TRUE(destroyed);
    EXPECT_FALSE(f.host.IsTaskRunning(handle));
    f.host.StopTask(handle);          // stopped twice: ignored
    f.host.StopTask(TaskHandle{});    // no task: ignored
    f.host.StopTask(TaskHandle{99});  // unknown: ignored
    f.engine.Step();
    EXPECT_EQ(resumes, 1);
    EXPECT_EQ(f.engine.tasks().RunningCount(), 0u);
}

TEST(TaskSchedulerTest, ATaskCanStopItselfAndAnotherWhileRunning) {
    Fixture f;
    bool otherDestroyed = false;
    int otherResumes = 0;
    TaskHandle self;
    TaskHandle other;
    int selfResumes = 0;
    auto stopper = [&]() -> Task {
        co_await NextFrame{};
        ++selfResumes;
        f.host.StopTask(other);
        // A task that stops itself goes on to its next co_await and is not resumed from there, so
        // selfResumes stays at 1.
        f.host.StopTask(self);
        co_await NextFrame{};
        ++selfResumes;
    };
    // The body uses both handles, which are assigned only after StartTask returns. Its leading
    // wait keeps it from reading them too early.
    self = f.host.StartTask(stopper());
    other = f.host.StartTask(Guarded(otherDestroyed, otherResumes));
    f.engine.Step();
    EXPECT_FALSE(f.host.IsTaskRunning(self));
    EXPECT_TRUE(otherDestroyed);
    EXPECT_EQ(otherResumes, 0);  // stopped before its turn in the same phase
    f.engine.Step();
    EXPECT_EQ(selfResumes, 1);
}

TEST(TaskSchedulerTest, TasksEndWithTheirOwnerAndRunWhileItIsInactive) {
    Fixture f;
    bool destroyed = false;
    int resumes = 0;
    const TaskHandle handle = f.host.StartTask(Guarded(destroyed, resumes));
    // An inactive owner gets no Update, but its tasks go on: two steps, two resumes.
    f.host.object().SetActive(false);
    f.engine.Step();
    f.engine.Step();
    EXPECT_EQ(resumes, 2);
    f.engine.scene().Destroy(f.host.object());
    EXPECT_FALSE(destroyed);  // destruction waits for the end of the frame
    // The task is resumed once more in this frame, the third time, before its owner is destroyed
    // at the end of it.
    f.engine.Step();
    EXPECT_TRUE(destroyed);
    EXPECT_EQ(resumes, 3);
    EXPECT_EQ(f.engine.tasks().RunningCount(), 0u);
    // Asked of the scheduler, because the host no longer exists.
    EXPECT_FALSE(f.engine.tasks().IsRunning(handle));
}

TEST(TaskSchedulerTest, ATaskThatThrowsEndsAndIsLoggedWithItsOwner) {
    Fixture f;
    // Attached before any task starts, since a task that throws at once is logged inside
    // StartTask.
    MemoryLogSink sink(f.engine.log());
    bool destroyed = false;
    const TaskHandle failing = f.host.StartTask(ThrowsAfterOneFrame(destroyed));
    f.host.StartTask(Ticker(f.journal, f.engine, "t"));
    const TaskHandle early = f.host.StartTask(ThrowsAtOnce());
    // StartTask does not pass the exception on; it returns a valid handle to a task that has
    // already ended.
    EXPECT_TRUE(early);
    EXPECT_FALSE(f.host.IsTaskRunning(early));
    f.engine.Step();
    f.engine.Step();
    EXPECT_TRUE(destroyed);
    EXPECT_FALSE(f.host.IsTaskRunning(failing));
    // The task started last is logged first: it broke inside StartTask, the other one only in
    // frame 0's task phase.
    EXPECT_THAT(sink.entries(), ElementsAre("Exception in Host on \"Owner\": broke at start",
                                            "Exception in Host on \"Owner\": task broke"));
    // The first "t@0" comes from the start and the second from frame 0's task phase. The failing
    // neighbour does not hold this task up.
    EXPECT_THAT(f.journal, ElementsAre("t@0", "t@0", "t@1"));
}

TEST(TaskSchedulerTest, AHandleOnlyReachesTheTasksOfItsOwnComponent) {
    Fixture f;
    bool destroyed = false;
    int resumes = 0;
    f.host.started = f.host.StartTask(Guarded(destroyed, resumes));
    // A clone copies the handle field but not the task.
    Host& copy = *f.host.object().Clone(nullptr).GetComponent<Host>();
    EXPECT_EQ(copy.started, f.host.started);
    // The handles are equal, but a component can query or stop only tasks it started itself.
    EXPECT_FALSE(copy.IsTaskRunning(copy.started));
    copy.StopTask(copy.started);
    EXPECT_FALSE(destroyed);
    EXPECT_TRUE(f.host.IsTaskRunning(f.host.started));
    EXPECT_TRUE(f.engine.tasks().IsRunning(f.host.started));
}

TEST(TaskSchedulerTest, HandlesAreDistinctAndBadStartsThrow) {
    Fixture f;
    Journal j;
    const TaskHandle a = f.host.StartTask(Ticker(j, f.engine, "a"));
    const TaskHandle b = f.host.StartTask(Ticker(j, f.engine, "b"));
    EXPECT_TRUE(a);
    EXPECT_NE(a, b);
    // A default-made Task has no coroutine to run.
    EXPECT_THROW(f.host.StartTask(Task{}), std::invalid_argument);
    // Not added to any object, so it has no engine whose scheduler could take the task.
    Host loose;
    EXPECT_THROW(loose.StartTask(Ticker(j, f.engine, "c")), std::logic_error);
    EXPECT_FALSE(loose.IsTaskRunning(a));
}

}  // namespace
}  // namespace Velmora
