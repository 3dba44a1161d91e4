/*
 * Steps an Engine frame by frame and compares what its components did with an expected list.
 * Recorder components write entries such as "A.Update" into a Journal, which tests clear to look
 * at one phase alone. Small helper components change the scene from inside Start or Update, where
 * the timing rules matter most. Together the tests fix the order within a frame: input, screen
 * switch, creation, start, update, then destruction. A Journal is declared before its Engine,
 * because destroying the engine still calls OnDisable and so writes to it.
 */
#include "platform/Engine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/Ui.h"
#include "tests/platform/Recorder.h"

namespace Velmora {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using VelmoraTest::Journal;
using VelmoraTest::Recorder;

// Creates a root object in its first Update.
class Spawner : public ComponentOf<Spawner> {
public:
    // Keeps a pointer, so the journal must outlive this component and the recorder it spawns.
    explicit Spawner(Journal& journal) : journal_(&journal) {}
    void Update() override {
        // Update runs each frame; without the flag every frame would add another "Spawned".
        if (done_) return;
        done_ = true;
        object().scene().CreateObject("Spawned").AddComponent<Recorder>(*journal_);
    }

private:
    Journal* journal_;
    bool done_ = false;
};

// Destroys the named object in its first Update.
class Destroyer : public ComponentOf<Destroyer> {
public:
    explicit Destroyer(std::string target) : target_(std::move(target)) {}
    void Update() override {
        // Find gives null once the target is gone, which turns later Updates into no-ops.
        if (SceneObject* o = object().scene().Find(target_)) object().scene().Destroy(*o);
    }

private:
    std::string target_;
};

// Throws something not derived from std::exception, so a handler for that type alone would miss it
// and there is no what() text to log.
class ThrowsInt : public ComponentOf<ThrowsInt> {
public:
    void Update() override { throw 42; }
};

// Asks for a frame while one is running. The engine refuses with an exception, which ends up in
// the log like any other component failure.
class StepsAgain : public ComponentOf<StepsAgain> {
public:
    void Update() override { engine().Step(); }
};

// Collects the log entries written while run executes. The sink exists just for this call, so
// earlier entries are left out, and returning by value lets the result outlive it.
std::vector<std::string> Entries(Engine& engine, const std::function<void()>& run) {
    MemoryLogSink sink(engine.log());
    run();
    return sink.entries();
}

TEST(EngineTest, LifecycleRunsCreateStartUpdateInHierarchyOrder) {
    Journal journal;
    Engine engine;
    engine.RegisterScreen("Main", [&](Scene& scene) {
        SceneObject& a = scene.CreateObject("A");
        a.AddComponent<Recorder>(journal);
        a.CreateChild("A1").AddComponent<Recorder>(journal);
        SceneObject& b = scene.CreateObject("B");
        b.AddComponent<Recorder>(journal);
        // Hidden before the first frame: B still gets OnCreate, but its Start and Update wait
        // until it is shown.
        b.SetActive(false);
        journal.push_back("built");
    });
    engine.LoadScreen("Main");

    engine.Step();
    // Each pass covers the whole hierarchy, parents before children, before the next pass begins.
    // That is why A1.OnCreate and B.OnCreate come ahead of A.Start.
    EXPECT_THAT(journal, ElementsAre("built", "A.OnCreate", "A1.OnCreate", "B.OnCreate", "A.Start",
                                     "A1.Start", "A.Update", "A1.Update"));

    journal.clear();
    engine.scene().Find("B")->SetActive(true);
    engine.Step();
    // B comes after A in the hierarchy, yet B.Start precedes A.Update because the start pass
    // finishes before any Update.
    EXPECT_THAT(journal, ElementsAre("B.Start", "A.Update", "A1.Update", "B.Update"));

    journal.clear();
    engine.scene().Find("A")->SetActive(false);
    // Checked without a Step in between: SetActive(false) calls OnDisable at once and reaches the
    // child as well.
    EXPECT_THAT(journal, ElementsAre("A.OnDisable", "A1.OnDisable"));
    engine.Step();
    engine.scene().Find("A")->SetActive(true);
    // The step with A hidden adds just B.Update; this one adds A.Update, A1.Update and B.Update.
    // The journal was not cleared, so the two OnDisable entries still lead the list.
    engine.Step();
    // Start runs once in a component's life, however often its object comes back.
    EXPECT_THAT(journal, ElementsAre("A.OnDisable", "A1.OnDisable", "B.Update", "A.Update",
                                     "A1.Update", "B.Update"));
}

TEST(EngineTest, ObjectsMadeDuringUpdateStartInTheNextFrame) {
    Journal journal;
    Engine engine;
    engine.scene().CreateObject("Factory").AddComponent<Spawner>(journal);
    engine.Step();
    EXPECT_TRUE(journal.empty());
    // The object can be found as soon as it is made; just its lifecycle calls are held back for a
    // frame.
    ASSERT_NE(engine.scene().Find("Spawned"), nullptr);
    engine.Step();
    EXPECT_THAT(journal, ElementsAre("Spawned.OnCreate", "Spawned.Start", "Spawned.Update"));
}

// Adds a recorder to its own object in Start.
class AddsInStart : public ComponentOf<AddsInStart> {
public:
    // The journal is handed on to the new Recorder by reference and must outlive both.
    explicit AddsInStart(Journal& journal) : journal_(&journal) {}
    void Start() override { object().AddComponent<Recorder>(*journal_); }

private:
    Journal* journal_;
};

TEST(EngineTest, ComponentsAddedDuringStartBeginTheirLifeInTheNextFrame) {
    Journal journal;
    Engine engine;
    engine.scene().CreateObject("Host").AddComponent<AddsInStart>(journal);
    engine.Step();
    // Neither created nor started in this frame, so no Update either.
    EXPECT_TRUE(journal.empty());
    engine.Step();
    EXPECT_THAT(journal, ElementsAre("Host.OnCreate", "Host.Start", "Host.Update"));
}

// Hides the named object in Start.
class HidesInStart : public ComponentOf<HidesInStart> {
public:
    explicit HidesInStart(std::string target) : target_(std::move(target)) {}
    void Start() override { object().scene().Find(target_)->SetActive(false); }

private:
    std::string target_;
};

TEST(EngineTest, AnObjectHiddenDuringStartIsStartedOnlyWhenShownAgain) {
    Journal journal;
    Engine engine;
    // Hider has to be created before Later, so that its Start runs first and Later is hidden
    // before its own turn.
    engine.scene().CreateObject("Hider").AddComponent<HidesInStart>("Later");
    engine.scene().CreateObject("Later").AddComponent<Recorder>(journal);
    engine.Step();
    // Created with the others, hidden before its turn in the start pass.
    EXPECT_THAT(journal, ElementsAre("Later.OnCreate", "Later.OnDisable"));
    journal.clear();
    engine.scene().Find("Later")->SetActive(true);
    engine.Step();
    // OnCreate is not repeated, since it already ran in the first frame. OnDisable above came
    // without a Start before it, so OnDisable must not assume that Start has run.
    EXPECT_THAT(journal, ElementsAre("Later.Start", "Later.Update"));
}

// In its second Update, hides one object and shows another.
class Switcher : public ComponentOf<Switcher> {
public:
    void Update() override {
        // The first Update is let through so that "Shown" has started and "Hidden" has been
        // created before the flags change.
        if (++updates != 2) return;
        object().scene().Find("Shown")->SetActive(false);
        object().scene().Find("Hidden")->SetActive(true);
    }
    int updates = 0;
};

TEST(EngineTest, ActiveFlagsChangedDuringUpdateTakeEffectAtOnce) {
    Journal journal;
    Engine engine;
    // Created first, so its Update runs ahead of the one on "Shown" and can still cancel it within
    // the same frame.
    engine.scene().CreateObject("Switch").AddComponent<Switcher>();
    engine.scene().CreateObject("Shown").AddComponent<Recorder>(journal);
    SceneObject& hidden = engine.scene().CreateObject("Hidden");
    hidden.AddComponent<Recorder>(journal);
    hidden.SetActive(false);
    engine.Step();
    journal.clear();
    engine.Step();
    // Hidden before its turn: no Update. Shown during Update: its Start waits for the next frame.
    EXPECT_THAT(journal, ElementsAre("Shown.OnDisable"));
    journal.clear();
    engine.Step();
    EXPECT_THAT(journal, ElementsAre("Hidden.Start", "Hidden.Update"));
}

TEST(EngineTest, ComponentsAddedBeforeTheFirstFrameAreCreatedInIt) {
    Journal journal;
    Engine engine;
    engine.scene().CreateObject("X").AddComponent<Recorder>(journal);
    EXPECT_TRUE(journal.empty());
    engine.Step();
    EXPECT_THAT(journal, ElementsAre("X.OnCreate", "X.Start", "X.Update"));
}

TEST(EngineTest, DestroyWaitsForTheEndOfTheFrame) {
    Journal journal;
    Engine engine;
    SceneObject& victim = engine.scene().CreateObject("Victim");
    victim.AddComponent<Recorder>(journal);
    victim.CreateChild("Kid").AddComponent<Recorder>(journal);
    SceneObject& hidden = engine.scene().CreateObject("Hidden");
    hidden.AddComponent<Recorder>(journal);
    engine.Step();
    // Added after Victim, so Victim and Kid have had their Update by the time the Destroyer runs.
    engine.scene().CreateObject("Killer").AddComponent<Destroyer>("Victim");
    engine.scene().Destroy(hidden);
    engine.scene().Destroy(hidden);  // twice in a frame is harmless
    // Its OnDisable is written here and then cleared. Being inactive already, it gets no second
    // OnDisable when it is destroyed, so it is missing from the list below.
    hidden.SetActive(false);
    journal.clear();

    engine.Step();
    // The victim still gets this frame's Update; destruction disables it first.
    EXPECT_THAT(journal,
                ElementsAre("Victim.Update", "Kid.Update", "Victim.OnDisable", "Kid.OnDisable"));
    EXPECT_EQ(engine.scene().Find("Victim"), nullptr);
    EXPECT_EQ(engine.scene().Find("Kid"), nullptr);
    EXPECT_EQ(engine.scene().Find("Hidden"), nullptr);
    // The one root left is Killer; Kid went together with its parent.
    EXPECT_EQ(engine.scene().roots().size(), 1u);
}

TEST(EngineTest, DestroyRejectsAnObjectOfAnotherScene) {
    Engine one, two;
    SceneObject& object = two.scene().CreateObject("Elsewhere");
    // The object is valid and its own scene is alive; the call is refused because the object
    // belongs to a different scene.
    EXPECT_THROW(one.scene().Destroy(object), std::invalid_argument);
}

TEST(EngineTest, LoadScreenSwitchesInTheNextFrame) {
    Journal journal;
    Engine engine;
    engine.RegisterScreen("One", [&](Scene& scene) {
        scene.CreateObject("One").AddComponent<Recorder>(journal);
        // Inactive when its scene is replaced, so the switch below must not produce a
        // OneOff.OnDisable.
        SceneObject& off = scene.CreateObject("OneOff");
        off.AddComponent<Recorder>(journal);
        off.SetActive(false);
    });
    engine.RegisterScreen("Two", [&](Scene& scene) {
        journal.push_back("build Two");
        scene.CreateObject("Two").AddComponent<Recorder>(journal);
    });
    EXPECT_TRUE(engine.HasScreen("One"));
    EXPECT_THAT(engine.ScreenNames(), ElementsAre("One", "Two"));

    engine.LoadScreen("One");
    engine.Step();
    EXPECT_EQ(engine.scene().name(), "One");
    journal.clear();

    engine.LoadScreen("Two");
    EXPECT_EQ(engine.scene().name(), "One");  // not yet
    engine.Step();
    EXPECT_EQ(engine.scene().name(), "Two");
    // The old scene is disabled before the builder of the new one runs, and the new objects go
    // through create, start and update in that same frame.
    EXPECT_THAT(journal, ElementsAre("One.OnDisable", "build Two", "Two.OnCreate", "Two.Start",
                                     "Two.Update"));
    EXPECT_EQ(engine.scene().Find("One"), nullptr);
}

TEST(EngineTest, LoadScreenRejectsUnknownNamesAndKeepsThePendingSwitch) {
    Engine engine;
    engine.RegisterScreen("Menu", [](Scene& scene) { scene.CreateObject("Menu"); });
    engine.LoadScreen("Menu");
    try {
        // The name is checked at the call, not in the next frame, and the throw leaves the earlier
        // request for "Menu" in place.
        engine.LoadScreen("Nowhere");
        FAIL() << "no exception";
    } catch (const std::invalid_argument& e) {
        EXPECT_THAT(e.what(), HasSubstr("Nowhere"));
    }
    engine.Step();
    EXPECT_EQ(engine.scene().name(), "Menu");
    // A null builder is refused at registration, so it cannot fail later in the middle of a
    // switch.
    EXPECT_THROW(engine.RegisterScreen("Empty", nullptr), std::invalid_argument);
}

TEST(EngineTest, AButtonThatLoadsAScreenSwitchesInTheFrameThatHandlesThePress) {
    Journal journal;
    Engine engine;
    engine.RegisterScreen("Menu", [&](Scene& scene) {
        SceneObject& menu = scene.CreateObject("Menu");
        menu.AddComponent<Recorder>(journal);
        menu.AddComponent<ButtonPanel>().buttons.push_back(
            {"Open", [&engine] { engine.LoadScreen("Sub"); }});
    });
    engine.RegisterScreen(
        "Sub", [&](Scene& scene) { scene.CreateObject("Sub").AddComponent<Recorder>(journal); });
    engine.LoadScreen("Menu");
    engine.Step();
    journal.clear();
    engine.PostInput(ButtonPressEvent{"Open"});
    engine.Step();
    EXPECT_EQ(engine.scene().name(), "Sub");
    // There is no Menu.Update: the press is handled first, the switch follows, and the update pass
    // sees the new scene alone.
    EXPECT_THAT(journal, ElementsAre("Menu.OnDisable", "Sub.OnCreate", "Sub.Start", "Sub.Update"));
}

TEST(EngineTest, TheLastRequestWinsAndReloadingRebuilds) {
    std::map<std::string, int> builds;
    Engine engine;
    for (const char* name : {"One", "Two"}) {
        // The name is captured by value because the loop variable is gone by the time the builder
        // runs; builds is shared by reference.
        engine.RegisterScreen(name, [&builds, name](Scene& scene) {
            ++builds[name];
            scene.CreateObject(name);
        });
    }
    engine.LoadScreen("One");
    engine.LoadScreen("Two");
    engine.Step();
    EXPECT_EQ(engine.scene().name(), "Two");
    // "Two" is already showing, but asking for it again still builds it anew, which makes the
    // count 2. The single root below shows that the old object was dropped and not kept beside the
    // new one.
    engine.LoadScreen("Two");
    engine.Step();
    EXPECT_EQ(builds["One"], 0);
    EXPECT_EQ(builds["Two"], 2);
    EXPECT_EQ(engine.scene().roots().size(), 1u);
    EXPECT_NE(engine.scene().Find("Two"), nullptr);
}

TEST(EngineTest, AFailingBuilderLeavesAnEmptySceneAndReportsTheError) {
    Engine engine;
    engine.RegisterScreen("Broken", [](Scene& scene) {
        scene.CreateObject("Half");
        throw std::runtime_error("no picture");
    });
    engine.LoadScreen("Broken");
    MemoryLogSink sink(engine.log());
    // The error is both logged and passed on to the caller of Step, unlike exceptions from
    // components, which stay inside the frame.
    EXPECT_THROW(engine.Step(), std::runtime_error);
    EXPECT_THAT(sink.entries(), ElementsAre("Building screen \"Broken\" failed: no picture"));
    EXPECT_EQ(engine.scene().name(), "Broken");
    // "Half" was created before the throw and is discarded, although the scene keeps the name of
    // the screen that failed.
    EXPECT_TRUE(engine.scene().roots().empty());
    engine.Step();  // the engine stays usable
}

// Serves as camera and gyroscope at once; the single BeginFrame override answers for both
// interfaces and stores the times it is given. The other methods are stubs with empty answers.
class Recording : public CameraCapture, public Gyroscope {
public:
    std::vector<CameraDevice> Devices() const override { return {}; }
    std::unique_ptr<CameraFeed> Open(const std::string&, int, int) override { return nullptr; }
    void BeginFrame(const FrameTime& time) override { times.push_back(time); }
    void SetEnabled(bool) override {}
    bool enabled() const override { return false; }
    Quat Attitude() const override { return IdentityQuat(); }

    std::vector<FrameTime> times;
};

TEST(EngineTest, FrameTimesComeFromTheClockAndReachTheDevices) {
    Recording capture, gyro;
    NullRenderer renderer;
    Engine engine(std::make_unique<SteppedClock>(0.25), {&capture, &gyro, &renderer});
    for (int i = 0; i < 3; ++i) engine.Step();
    // Frames are numbered from 0, so after three steps this is 2, the index of the latest frame.
    // Its time is 2 * 0.25 = 0.5, and the first frame has a deltaTime of 0.
    EXPECT_EQ(engine.frameCount(), 2);
    EXPECT_DOUBLE_EQ(engine.time(), 0.5);
    EXPECT_DOUBLE_EQ(engine.frameTime().deltaTime, 0.25);
    ASSERT_EQ(capture.times.size(), 3u);
    ASSERT_EQ(gyro.times.size(), 3u);
    EXPECT_EQ(capture.times[0].frame, 0);
    EXPECT_DOUBLE_EQ(capture.times[0].deltaTime, 0.0);
    EXPECT_DOUBLE_EQ(gyro.times[2].time, 0.5);
    EXPECT_EQ(renderer.frames(), 3);
    EXPECT_THROW(Engine(nullptr), std::invalid_argument);
}

// A scene with two button panels; the second is on an inactive object.
struct ButtonScene {
    // Must stay ahead of engine: members are destroyed in reverse order, and the engine's end
    // makes the Recorder write OnDisable here.
    Journal journal;
    Engine engine;
    ButtonScene() {
        SceneObject& ui = engine.scene().CreateObject("Ui");
        auto& panel = ui.AddComponent<ButtonPanel>();
        // Handlers hold this, so a ButtonScene has to stay where it was built.
        panel.buttons.push_back({"Go", [this] { journal.push_back("Go"); }});
        panel.buttons.push_back({"Fail", [] { throw std::runtime_error("handler broke"); }});
        panel.buttons.push_back({"Go", [this] { journal.push_back("second Go"); }});
        ui.AddComponent<Recorder>(journal);
        SceneObject& hidden = engine.scene().CreateObject("HiddenUi");
        hidden.AddComponent<ButtonPanel>().buttons.push_back(
            {"Secret", [this] { journal.push_back("Secret"); }});
        hidden.SetActive(false);
        // Uses up the create and start frame, which leaves tests with Ui.Update alone for each
        // later step.
        engine.Step();
        journal.clear();
    }
};

TEST(EngineTest, ButtonPressesRunTheFirstActiveHandlerInTheInputPhase) {
    ButtonScene s;
    // A repeated label is listed twice, while "Secret" is left out because its object is inactive.
    EXPECT_THAT(s.engine.ButtonLabels(), ElementsAre("Go", "Fail", "Go"));
    s.engine.PostInput(ButtonPressEvent{"Go"});
    EXPECT_TRUE(s.journal.empty());  // queued, not run
    s.engine.Step();
    EXPECT_THAT(s.journal, ElementsAre("Go", "Ui.Update"));

    s.journal.clear();
    // Runs the handler immediately, with no Step, and returns whether an active button has that
    // label.
    EXPECT_TRUE(s.engine.PressButton("Go"));
    EXPECT_FALSE(s.engine.PressButton("Secret"));
    EXPECT_FALSE(s.engine.PressButton("Nothing"));
    EXPECT_THAT(s.journal, ElementsAre("Go"));
}

TEST(EngineTest, UnknownAndFailingButtonsAreLogged) {
    ButtonScene s;
    s.engine.PostInput(ButtonPressEvent{"Secret"});
    s.engine.PostInput(ButtonPressEvent{"Fail"});
    const auto log = Entries(s.engine, [&] { s.engine.Step(); });
    ASSERT_EQ(log.size(), 2u);
    // A button on an inactive object counts as unknown, so the log names the label that was
    // pressed.
    EXPECT_THAT(log[0], HasSubstr("\"Secret\""));
    EXPECT_EQ(log[1], "Exception in ButtonPanel on \"Ui\": handler broke");
    // The failing handler is charged to its panel and does not cost the frame its Update.
    EXPECT_THAT(s.journal, ElementsAre("Ui.Update"));
}

TEST(EngineTest, InputIsDrainedAtFrameStartAndRaised) {
    Engine engine;
    std::vector<std::size_t> kinds;
    engine.onInput.AddListener([&](const InputEvent& e) {
        kinds.push_back(e.index());
        // Posted while draining: waits for the next frame.
        if (std::holds_alternative<KeyEvent>(e)) engine.PostInput(QuitEvent{});
    });
    engine.PostInput(KeyEvent{Key::Space, true});
    engine.PostInput(ResizeEvent{1080, 1920});
    engine.PostInput(ResizeEvent{0, 100});  // ignored, logged
    engine.Step();
    // Key, resize and ignored resize make three: even the rejected 0 x 100 event reaches
    // listeners, while the screen keeps 1080 x 1920. The quit posted by the listener is not among
    // them.
    EXPECT_EQ(kinds.size(), 3u);
    EXPECT_EQ(engine.screen().width, 1080);
    EXPECT_EQ(engine.screen().height, 1920);
    EXPECT_FALSE(engine.quitRequested());
    engine.Step();
    EXPECT_TRUE(engine.quitRequested());
}

TEST(EngineTest, RunUntilQuitStopsAfterTheFrameThatSawQuit) {
    Engine engine;
    int before = 0;
    engine.RunUntilQuit([&] {
        if (++before == 3) engine.PostInput(QuitEvent{});
    });
    EXPECT_EQ(before, 3);
    // The third callback posts the quit and the frame after it still runs, giving frames 0, 1 and
    // 2.
    EXPECT_EQ(engine.frameCount(), 2);
}

class ExceptionIsolation : public ::testing::TestWithParam<const char*> {};

TEST_P(ExceptionIsolation, IsLoggedOnceWithNamesAndTheFrameGoesOn) {
    // Names the one call in which the "Bad" recorder throws; the expected log text is built from
    // the same string.
    const std::string call = GetParam();
    Journal journal;
    Engine engine;
    engine.scene().CreateObject("Bad").AddComponent<Recorder>(journal, call);
    engine.scene().CreateObject("Good").AddComponent<Recorder>(journal);
    const auto log = Entries(engine, [&] {
        engine.Step();
        // Happens outside Step, so a throwing OnDisable has to be caught by SetActive as well.
        engine.scene().Find("Bad")->SetActive(false);
    });
    const std::string expected = "Exception in Recorder on \"Bad\": " + call + " failed";
    EXPECT_THAT(log, ElementsAre(expected));
    // The list is the same for all four parameters: a component that failed in OnCreate or Start
    // still gets its later calls, and "Good" is unaffected.
    EXPECT_THAT(journal, ElementsAre("Bad.OnCreate", "Good.OnCreate", "Bad.Start", "Good.Start",
                                     "Bad.Update", "Good.Update", "Bad.OnDisable"));
}

INSTANTIATE_TEST_SUITE_P(EveryCall, ExceptionIsolation,
                         ::testing::Values("OnCreate", "Start", "Update", "OnDisable"));

TEST(EngineTest, NonStandardExceptionsAndNestedStepsAreIsolatedToo) {
    Engine engine;
    engine.scene().CreateObject("Thrower").AddComponent<ThrowsInt>();
    engine.scene().CreateObject("Nester").AddComponent<StepsAgain>();
    const auto log = Entries(engine, [&] { engine.Step(); });
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0], "Exception in ThrowsInt on \"Thrower\": unknown exception");
    EXPECT_THAT(log[1], HasSubstr("StepsAgain on \"Nester\""));
    EXPECT_THAT(log[1], HasSubstr("inside a frame"));
}

TEST(EngineTest, DestroyingTheEngineDisablesTheScene) {
    Journal journal;
    {
        Engine engine;
        engine.scene().CreateObject("Live").AddComponent<Recorder>(journal);
        engine.Step();
        journal.clear();
    }
    EXPECT_THAT(journal, ElementsAre("Live.OnDisable"));
}

}  // namespace
}  // namespace Velmora
