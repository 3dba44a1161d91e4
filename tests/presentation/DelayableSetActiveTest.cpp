/*
 * Checks a component that shows its object at once and hides it after a delay, using a task that
 * runs with the engine's frames. The fixed time step turns delays into frame counts, so results
 * can be compared frame by frame. At most one delayed hide is pending at a time: further hide
 * requests leave it alone, and a show request cancels it. The remaining tests follow the task's
 * handle, cloning, and destruction of the object.
 */
#include "presentation/DelayableSetActive.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "EngineScene.h"
#include "platform/Scene.h"

namespace {

using Velmora::SceneObject;
using VelmoraPresentationTest::EngineScene;
using VelmoraSample::DelayableSetActive;

// Scene time advances 0.125 s per frame, so every delay below is a whole number of frames.
constexpr double kStep = 0.125;

struct Call {
    int frame;  // made after that frame has run, as a screen's per-frame routine would
    bool value;
    float delayTime;
};

// The length of expected also sets how many frames are run, so it must reach past the frame where
// a wrong hide would appear.
struct Case {
    const char* name;
    bool startsActive;
    std::vector<Call> calls;
    // The object's own flag after each frame (and that frame's calls): '1' shown, '0' hidden.
    std::string expected;
};

// Requests are made after the frame's step, so the delay starts counting with the next frame. A
// hide of 0.5 s requested after frame 1 takes 0.5 / 0.125 = 4 frames and shows as '0' from frame
// 5: "11110000".
std::string run(const Case& c) {
    EngineScene scene(
        [&](Velmora::Scene& s) {
            SceneObject& object = s.CreateObject("Object");
            object.AddComponent<DelayableSetActive>();
            object.SetActive(c.startsActive);
        },
        kStep);
    SceneObject& object = scene.find("Object");
    auto& delayable = *object.GetComponent<DelayableSetActive>();

    std::string seen;
    for (int frame = 1; frame <= static_cast<int>(c.expected.size()); ++frame) {
        scene.engine.Step();
        for (const Call& call : c.calls) {
            if (call.frame == frame) delayable.SetActive(call.value, call.delayTime);
        }
        // The flag is read after the calls, so a hide with zero delay is already visible in the
        // frame that requested it.
        seen += object.activeSelf() ? '1' : '0';
    }
    return seen;
}

TEST(DelayableSetActive, ShowsAndHidesAsRequested) {
    // In the last row the first hide would have ended at frame 5. It was cancelled at frame 2, and
    // the new one from frame 3 ends at frame 7, hence six '1's.
    const std::vector<Case> cases = {
        {"hides one delay later", true, {{1, false, 0.5f}}, "11110000"},
        {"a second request neither restarts nor extends",
         true,
         {{1, false, 0.5f}, {3, false, 0.5f}},
         "11110000"},
        {"showing again cancels the pending hide",
         true,
         {{1, false, 0.5f}, {3, true, 0.0f}},
         "1111111111"},
        {"a hidden object schedules nothing",
         false,
         {{1, false, 0.5f}, {2, true, 0.0f}},
         "01111111"},
        {"zero delay hides at once", true, {{2, false, 0.0f}}, "10000000"},
        {"negative delay hides at the next task phase", true, {{1, false, -1.0f}}, "10000"},
        {"a new request after a hide ran out schedules again",
         true,
         {{1, false, 0.25f}, {4, true, 0.0f}, {5, false, 0.25f}},
         "11011100"},
        {"show then hide again restarts the delay from the new request",
         true,
         {{1, false, 0.5f}, {2, true, 0.0f}, {3, false, 0.5f}},
         "1111110000"},
    };
    for (const Case& c : cases) EXPECT_EQ(run(c), c.expected) << c.name;
}

TEST(DelayableSetActive, PendingTaskIsVisibleUntilItEndsOrIsCancelled) {
    EngineScene scene(
        [](Velmora::Scene& s) { s.CreateObject("Object").AddComponent<DelayableSetActive>(); },
        kStep);
    SceneObject& object = scene.find("Object");
    auto& delayable = *object.GetComponent<DelayableSetActive>();

    delayable.SetActive(false, 0.25f);
    const Velmora::TaskHandle first = delayable.deactivateTask();
    ASSERT_TRUE(first);
    // Hidden at once, but the delayed hide stays pending and blocks a new one.
    delayable.SetActive(false, 0.0f);
    // The object is shown directly, not through the component, so the pending task is not
    // cancelled. It has to be active again because a hide request on a hidden object schedules
    // nothing.
    object.SetActive(true);
    delayable.SetActive(false, 0.25f);
    // An unchanged handle proves that the request created no second task.
    EXPECT_EQ(delayable.deactivateTask(), first);

    // Two steps of 0.125 s use up the 0.25 s of the first request.
    scene.engine.Step();
    scene.engine.Step();
    EXPECT_FALSE(object.activeSelf());
    EXPECT_FALSE(delayable.deactivateTask()) << "an ended task clears its handle";

    object.SetActive(true);
    delayable.SetActive(false, 0.25f);
    const Velmora::TaskHandle second = delayable.deactivateTask();
    ASSERT_TRUE(second);
    delayable.SetActive(true, 0.0f);
    EXPECT_FALSE(delayable.deactivateTask());
    EXPECT_FALSE(delayable.IsTaskRunning(second));
    // Four frames are twice the cancelled delay, so a hide that had survived would show by now.
    for (int frame = 0; frame < 4; ++frame) scene.engine.Step();
    EXPECT_TRUE(object.activeSelf());
}

TEST(DelayableSetActive, CopyStartsIdle) {
    EngineScene scene(
        [](Velmora::Scene& s) { s.CreateObject("Object").AddComponent<DelayableSetActive>(); },
        kStep);
    SceneObject& object = scene.find("Object");
    // The original's hide needs four frames and the copy's needs two. After two steps the copy
    // must be hidden while the original still waits, which tells the two tasks apart.
    object.GetComponent<DelayableSetActive>()->SetActive(false, 0.5f);

    SceneObject& copy = object.Clone(nullptr);
    auto& copied = *copy.GetComponent<DelayableSetActive>();
    EXPECT_FALSE(copied.deactivateTask());
    // The copy schedules its own hide, which ends the copy and not the original's.
    copied.SetActive(false, 0.25f);
    scene.engine.Step();
    scene.engine.Step();
    EXPECT_FALSE(copy.activeSelf());
    EXPECT_TRUE(object.activeSelf());
}

TEST(DelayableSetActive, DestroyedObjectTakesItsPendingHideWithIt) {
    EngineScene scene(
        [](Velmora::Scene& s) { s.CreateObject("Object").AddComponent<DelayableSetActive>(); },
        kStep);
    SceneObject& object = scene.find("Object");
    object.GetComponent<DelayableSetActive>()->SetActive(false, 0.25f);
    scene.engine.scene().Destroy(object);
    // The hide would fall due after two frames, so four steps run well past the moment when a
    // leftover task would act on the destroyed object.
    for (int frame = 0; frame < 4; ++frame) scene.engine.Step();
    // The object is looked up by name because the reference must not be relied on after
    // destruction.
    EXPECT_EQ(scene.engine.scene().Find("Object"), nullptr);
}

}  // namespace
