/*
 * Exercises the scene tree: cloning, activation, reparenting and lookup. Recorder components write
 * their lifecycle calls into a journal owned by the test, so the order of calls is checked as a
 * list of strings. Where creation and start calls would get in the way, the test first steps the
 * engine and clears the journal, then makes the change it is about. A component gets its OnCreate
 * in a step or, for clones, before Clone returns.
 */
#include "platform/SceneObject.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/Engine.h"
#include "tests/platform/Recorder.h"

namespace Velmora {
namespace {

using ::testing::ElementsAre;
using VelmoraTest::Journal;
using VelmoraTest::Recorder;

// Holds a plain number and a vector with its own storage, so a clone shows whether both were
// copied by value.
struct Payload : ComponentOf<Payload> {
    int value = 0;
    std::vector<int> items;
};

struct SpecialRecorder : Recorder {
    using Recorder::Recorder;
    // The base is ComponentOf<Recorder>, which is given only Recorder as its type, so this
    // override is what keeps the copy a SpecialRecorder. The copied journal pointer makes original
    // and copy write to the same journal.
    std::unique_ptr<Component> Clone() const override {
        return std::make_unique<SpecialRecorder>(*this);
    }
};

// Template: "Tpl" (Recorder, Payload) with children "Child" (inactive, Recorder) and "Other".
struct CloneFixture {
    // Declared before the engine so that it is destroyed after it, because the recorders in the
    // scene keep a pointer to it.
    Journal journal;
    Engine engine;
    SceneObject& tpl = engine.scene().CreateObject("Tpl");
    CloneFixture() {
        tpl.AddComponent<Recorder>(journal);
        auto& payload = tpl.AddComponent<Payload>();
        payload.value = 7;
        payload.items = {1, 2};
        tpl.transform().localPosition = {1, 2, 3};
        tpl.transform().localRotation = AngleAxis(30, {0, 1, 0});
        tpl.transform().localScale = {2, 2, 2};
        SceneObject& child = tpl.CreateChild("Child");
        child.AddComponent<Recorder>(journal);
        child.transform().localPosition = {0, 1, 0};
        child.SetActive(false);
        tpl.CreateChild("Other");
        // Lets the originals go through OnCreate and Start. After the clear, the journal holds
        // only what the tests cause.
        engine.Step();
        journal.clear();
    }
};

TEST(SceneObjectTest, CloneCopiesChildrenComponentsFlagsAndTransforms) {
    CloneFixture f;
    // A null parent makes the copy a root. The inactive child still gets its OnCreate, while
    // Payload and "Other" record nothing.
    SceneObject& copy = f.tpl.Clone(nullptr);
    // The copies are created before Clone returns, in hierarchy order.
    EXPECT_THAT(f.journal, ElementsAre("Tpl.OnCreate", "Child.OnCreate"));
    EXPECT_NE(&copy, &f.tpl);
    EXPECT_EQ(copy.parent(), nullptr);
    EXPECT_EQ(f.engine.scene().roots().size(), 2u);
    EXPECT_EQ(copy.name(), "Tpl");
    EXPECT_EQ(copy.transform().localPosition, Vec3(1, 2, 3));
    EXPECT_EQ(copy.transform().localRotation, f.tpl.transform().localRotation);
    EXPECT_EQ(copy.transform().localScale, Vec3(2, 2, 2));
    ASSERT_EQ(copy.children().size(), 2u);
    const SceneObject& child = *copy.children()[0];
    EXPECT_EQ(child.name(), "Child");
    EXPECT_EQ(child.parent(), &copy);
    EXPECT_FALSE(child.activeSelf());
    EXPECT_EQ(child.transform().localPosition, Vec3(0, 1, 0));
    EXPECT_EQ(copy.children()[1]->name(), "Other");

    ASSERT_EQ(copy.components().size(), 2u);
    Payload* payload = copy.GetComponent<Payload>();
    ASSERT_NE(payload, nullptr);
    // The copy must have a component of its own whose back reference names the copy, not the
    // template.
    EXPECT_NE(payload, f.tpl.GetComponent<Payload>());
    EXPECT_EQ(&payload->object(), &copy);
    EXPECT_EQ(payload->value, 7);
    EXPECT_EQ(&child.GetComponent<Recorder>()->object(), &child);

    // The copy starts like any new object: Start before its first Update, next frame.
    f.journal.clear();
    f.engine.Step();
    // Both objects are called "Tpl". The single Start belongs to the copy, as the template started
    // in the fixture's step, and each of the two then updates once. The children are silent
    // because they are inactive.
    EXPECT_THAT(f.journal, ElementsAre("Tpl.Start", "Tpl.Update", "Tpl.Update"));
}

TEST(SceneObjectTest, ACloneIsIndependentOfItsOriginal) {
    CloneFixture f;
    SceneObject& copy = f.tpl.Clone(nullptr);
    // Every change below is made on the copy, one for each kind of state. The pushed item would
    // show up in the template if the vector's storage were shared, and the new child if the child
    // list were.
    copy.SetName("Copy");
    copy.transform().localPosition = {9, 9, 9};
    copy.GetComponent<Payload>()->value = 1;
    copy.GetComponent<Payload>()->items.push_back(3);
    copy.CreateChild("Extra");
    copy.children()[0]->SetActive(true);
    copy.SetActive(false);

    EXPECT_EQ(f.tpl.name(), "Tpl");
    EXPECT_TRUE(f.tpl.activeSelf());
    EXPECT_EQ(f.tpl.transform().localPosition, Vec3(1, 2, 3));
    EXPECT_EQ(f.tpl.GetComponent<Payload>()->value, 7);
    EXPECT_THAT(f.tpl.GetComponent<Payload>()->items, ElementsAre(1, 2));
    EXPECT_EQ(f.tpl.children().size(), 2u);
    EXPECT_FALSE(f.tpl.children()[0]->activeSelf());
}

TEST(SceneObjectTest, CloneUnderAParentAndIntoItsOwnSubtree) {
    CloneFixture f;
    SceneObject& holder = f.engine.scene().CreateObject("Holder");
    SceneObject& copy = f.tpl.Clone(&holder);
    EXPECT_EQ(copy.parent(), &holder);
    ASSERT_EQ(holder.children().size(), 1u);
    EXPECT_EQ(holder.children()[0].get(), &copy);

    // Into itself: the copy holds what the original held before, not a copy of the copy.
    SceneObject& inner = f.tpl.Clone(&f.tpl);
    // The template now has "Child", "Other" and the clone, while the clone has only the first two.
    // Copying children while the clone was already attached would have included the clone itself.
    EXPECT_EQ(f.tpl.children().size(), 3u);
    EXPECT_EQ(inner.children().size(), 2u);

    Engine other;
    // The parent belongs to another engine's scene, and an object cannot be cloned across scenes.
    EXPECT_THROW(f.tpl.Clone(&other.scene().CreateObject("Foreign")), std::invalid_argument);
}

TEST(SceneObjectTest, CloneKeepsTheDerivedComponentType) {
    Journal journal;
    Engine engine;
    SceneObject& o = engine.scene().CreateObject("O");
    o.AddComponent<SpecialRecorder>(journal);
    SceneObject& copy = o.Clone(nullptr);
    // GetComponent returns a Recorder pointer, so the cast looks at the object's real type. A
    // sliced copy would yield null.
    EXPECT_NE(dynamic_cast<SpecialRecorder*>(copy.GetComponent<Recorder>()), nullptr);
}

TEST(SceneObjectTest, SetActiveFalseDisablesWhatWasActiveDepthFirst) {
    Journal journal;
    Engine engine;
    SceneObject& p = engine.scene().CreateObject("P");
    p.AddComponent<Recorder>(journal);
    SceneObject& c1 = p.CreateChild("C1");
    c1.AddComponent<Recorder>(journal);
    c1.CreateChild("G").AddComponent<Recorder>(journal);
    SceneObject& c2 = p.CreateChild("C2");
    c2.AddComponent<Recorder>(journal);
    // Already off when P is switched off below, so C2 has no entry in the expected list.
    c2.SetActive(false);
    p.CreateChild("C3").AddComponent<Recorder>(journal);
    engine.Step();
    journal.clear();

    p.SetActive(false);
    // An object comes before its children, and the whole C1 branch, with G, before C3.
    EXPECT_THAT(journal, ElementsAre("P.OnDisable", "C1.OnDisable", "G.OnDisable", "C3.OnDisable"));
    EXPECT_FALSE(c1.activeInHierarchy());
    // Switching off a parent leaves the child's own flag alone; only the state derived from the
    // hierarchy changes.
    EXPECT_TRUE(c1.activeSelf());
    journal.clear();
    p.SetActive(false);   // no change
    // The flag does change here, but OnDisable follows the state in the hierarchy, which was
    // already off.
    c1.SetActive(false);  // already inactive in the hierarchy
    EXPECT_TRUE(journal.empty());
}

TEST(SceneObjectTest, ComponentsNotYetCreatedGetNoOnDisable) {
    Journal journal;
    Engine engine;
    SceneObject& o = engine.scene().CreateObject("Fresh");
    o.AddComponent<Recorder>(journal);
    // No step has run, so OnCreate is still pending and there is nothing to disable. The step then
    // creates the component even though its object is inactive, but neither starts nor updates it.
    o.SetActive(false);
    engine.Step();
    EXPECT_THAT(journal, ElementsAre("Fresh.OnCreate"));
}

TEST(SceneObjectTest, SetParentMovesKeepsLocalValuesAndRejectsCycles) {
    Journal journal;
    Engine engine;
    SceneObject& a = engine.scene().CreateObject("A");
    SceneObject& b = engine.scene().CreateObject("B");
    SceneObject& child = a.CreateChild("Child");
    child.AddComponent<Recorder>(journal);
    child.transform().localPosition = {1, 0, 0};
    // Child is under A at this point and stays active, so the step creates and starts it before
    // the move.
    b.SetActive(false);
    engine.Step();
    journal.clear();

    child.SetParent(&b);
    EXPECT_EQ(child.parent(), &b);
    EXPECT_TRUE(a.children().empty());
    EXPECT_EQ(b.children().size(), 1u);
    // The local values are kept as they are, not recomputed to hold the world position.
    EXPECT_EQ(child.transform().localPosition, Vec3(1, 0, 0));
    EXPECT_THAT(journal, ElementsAre("Child.OnDisable"));  // now under an inactive parent

    child.SetParent(nullptr);
    // A null parent appends the object at the end of the roots, after A and B.
    EXPECT_EQ(engine.scene().roots().back().get(), &child);
    EXPECT_THROW(a.SetParent(&a), std::invalid_argument);
    child.SetParent(&a);
    // Child is below A again, so putting A under it would close a loop that no root reaches.
    EXPECT_THROW(a.SetParent(&child), std::invalid_argument);
    Engine other;
    EXPECT_THROW(a.SetParent(&other.scene().CreateObject("Foreign")), std::invalid_argument);
}

TEST(SceneObjectTest, LookupsFollowHierarchyOrder) {
    Journal journal;
    Engine engine;
    SceneObject& a = engine.scene().CreateObject("A");
    SceneObject& dup1 = a.CreateChild("Dup");
    SceneObject& b = engine.scene().CreateObject("B");
    b.CreateChild("Dup");
    auto& r1 = a.AddComponent<SpecialRecorder>(journal);
    auto& r2 = dup1.AddComponent<Recorder>(journal);
    auto& r3 = b.AddComponent<Recorder>(journal);
    // Switched off so that the lookups below also show that inactive objects are found.
    b.SetActive(false);

    // The walk goes A, A's Dup, B, B's Dup, and the first match wins.
    EXPECT_EQ(engine.scene().Find("Dup"), &dup1);
    EXPECT_EQ(engine.scene().Find("None"), nullptr);
    EXPECT_EQ(a.GetComponent<Recorder>(), &r1);  // derived types count
    EXPECT_EQ(a.GetComponent<Payload>(), nullptr);
    // The order follows the hierarchy, and the derived recorder counts as a Recorder here too.
    EXPECT_THAT(engine.scene().FindComponents<Recorder>(), ElementsAre(&r1, &r2, &r3));
    EXPECT_EQ(&r2.transform(), &dup1.transform());
    EXPECT_EQ(&r2.engine(), &engine);
}

}  // namespace
}  // namespace Velmora
