/*
 * Opens the still-image screen on pictures with markers drawn at known poses and checks that the
 * objects are seen on them, in object mode by moving pooled objects and in camera mode by moving
 * the AR camera. StillImage fills the rig's content without opening the screen, so a test can
 * still change designs or marker length before Open, during which detection, placement and logging
 * all happen. The results are then read from the pools, the AR camera and the log, and positions
 * are mostly compared as quads in screen pixels.
 */
#include "presentation/screens/Texture2DVelmoraSample.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MathExpect.h"
#include "ScreenRig.h"
#include "platform/MeshRenderer.h"
#include "presentation/screens/ScreenNames.h"

namespace {

using namespace VelmoraScreenTest;
using Strings = std::vector<std::string>;
using VelmoraSample::Texture2DVelmoraSample;
using VelmoraTest::facingPose;

const std::string kScreen = VelmoraSample::ScreenNames::Texture2DVelmoraSample;
const cv::Size kPicture(640, 480);

// Labels of the four matrix lines that one placement logs, trailing space included since labels
// are compared whole. The modes write the two inversions in opposite order, so one list could not
// serve both.
const Strings kObjectModeMarker = {"transformationM ", "invertYM ", "invertZM ", "ARM "};
const Strings kCameraModeMarker = {"transformationM ", "invertZM ", "invertYM ", "ARM "};

// The still-image screen on a picture of `markers`.
struct StillImage {
    explicit StillImage(const std::vector<PlacedMarker>& markers, bool cameraMode = false,
                        Velmora::Screen screen = {})
        : rig(screen), picture(DrawMarkers(kPicture, TestDesigns(), markers)) {
        rig.content->picture = ToTexture(picture);
        rig.content->shouldMoveARCamera = cameraMode;
    }
    Texture2DVelmoraSample& Open() {
        rig.Open(kScreen);
        return rig.Get<Texture2DVelmoraSample>();
    }
    // Where the marker itself appears: its pose goes through the displayed picture and the main
    // camera. Object goes through the AR camera instead, so a small distance between the two quads
    // means the overlay lines up with the picture.
    ScreenQuad Marker(const VelmoraTest::Pose& pose) {
        auto& sample = rig.Get<Texture2DVelmoraSample>();
        return MarkerOnScreen(pose, kPicture, sample.object(), *sample.mainCamera,
                              rig.engine->screen());
    }
    ScreenQuad Object(const Velmora::SceneObject& object) {
        return ObjectOnScreen(object, *rig.Get<Texture2DVelmoraSample>().ARCamera,
                              rig.engine->screen());
    }
    // Keeps order and repeats, so the result shows how many placements were logged and in which
    // sequence; the screen, image and camera model lines drop out.
    Strings MatrixLabels() {
        Strings labels;
        for (const auto& label : LabelsOf(rig.log->entries())) {
            if (label == "transformationM " || label == "invertYM " || label == "invertZM " ||
                label == "ARM ")
                labels.push_back(label);
        }
        return labels;
    }

    ScreenRig rig;
    cv::Mat picture;
};

// Detection order need not follow drawing order, so callers offer two layouts with the markers
// swapped and get the one in which `design` is found first.
std::vector<PlacedMarker> FirstFound(int design, const std::vector<PlacedMarker>& a,
                                     const std::vector<PlacedMarker>& b) {
    return VelmoraScreenTest::FirstFound(kPicture, design, a, b);
}

Strings Repeat(const Strings& block, int times) {
    Strings out;
    for (int i = 0; i < times; ++i) out.insert(out.end(), block.begin(), block.end());
    return out;
}

TEST(Texture2DVelmoraSampleLog, LinesInOrderWithTheirLabels) {
    struct Case {
        const char* name;
        bool cameraMode;
        Strings perMarker;  // all markers' lines
    };
    // Two markers are in the picture: object mode logs 2 * 4 = 8 matrix lines, camera mode 4.
    const std::vector<Case> cases = {
        {"object mode: every matched marker", false, Repeat(kObjectModeMarker, 2)},
        {"camera mode: the first marker only", true, kCameraModeMarker},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Camera mode places only when the first marker found is of entry 0's design.
        StillImage still(FirstFound(0, {{0, kLeft}, {2, kRight}}, {{2, kLeft}, {0, kRight}}),
                         c.cameraMode);
        still.Open();

        Strings expected = {"Screen.width ", "imgMat dst ToString "};
        expected.insert(expected.end(), CameraModelLabels().begin(), CameraModelLabels().end());
        expected.insert(expected.end(), c.perMarker.begin(), c.perMarker.end());
        const Strings& entries = still.rig.log->entries();
        EXPECT_EQ(LabelsOf(entries), expected);
        ASSERT_GE(entries.size(), 2u);
        EXPECT_EQ(entries[0],
                  "Screen.width 1280 Screen.height 720 Screen.orientation LandscapeLeft");
        EXPECT_NE(entries[1].find("480"), std::string::npos) << entries[1];
        EXPECT_NE(entries[1].find("640"), std::string::npos) << entries[1];
        EXPECT_NE(entries[1].find("CV_8UC4"), std::string::npos) << entries[1];
        EXPECT_TRUE(SignFlipsLogged(entries));

        // Nothing runs per frame, nor again when the screen turns.
        const std::size_t mark = still.rig.LogMark();
        still.rig.Step(2);
        still.rig.engine->screen() = {720, 1280, Velmora::ScreenOrientation::Portrait};
        still.rig.Step(3);
        EXPECT_EQ(still.rig.LogSince(mark), Strings{});
        EXPECT_EQ(still.rig.Faults(), Strings{});
    }
}

TEST(Texture2DVelmoraSamplePreview, FitsThePictureToTheScreen) {
    // On 1920 x 1080 the 640 x 480 picture is limited by height (2.25 against 3 screen pixels per
    // picture pixel), so the half height is 480 / 2 = 240. On 1080 x 1920 the width limits it
    // (1.6875 against 4), giving 640 * 1920 / 1080 * 0.5 = 568.889.
    struct Case {
        int width, height;
        float halfHeight, fieldOfView;
    };
    // The field of view under which the AR camera sees exactly the 2 * halfHeight picture rows
    // that the main camera shows, through the pinhole of f = 640: 2 * atan(halfHeight / 640).
    for (const Case& c : {Case{1920, 1080, 240.0f, 41.11f}, Case{1080, 1920, 568.889f, 83.27f}}) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        Velmora::Screen screen;
        screen.width = c.width;
        screen.height = c.height;
        StillImage still({{0, kLeft}}, false, screen);
        auto& sample = still.Open();
        // One unit is one picture pixel, which is why the half heights are in picture rows.
        EXPECT_EQ(sample.transform().localScale, Velmora::Vec3(640.0f, 480.0f, 1.0f));
        EXPECT_NEAR(sample.mainCamera->orthographicSize, c.halfHeight, 1e-3f);
        EXPECT_NEAR(sample.ARCamera->fieldOfView, c.fieldOfView, 0.02f);
        // The object is seen on the marker whichever way the picture is fitted.
        EXPECT_LT(QuadDistance(still.Object(*still.rig.Pool(0)[0]), still.Marker(kLeft)),
                  kOnMarker * c.height / 720.0f);
    }
}

TEST(Texture2DVelmoraSampleObjectMode, EachDesignsObjectStandsOnItsMarker) {
    StillImage still({{0, kLeft}, {1, kRight}, {2, kBottom}});
    still.Open();

    // Objects are named by entry and by place in the entry's pool. Entry 0 has two, so the absence
    // of its `#1` shows that the unused one stays hidden.
    EXPECT_EQ(still.rig.ActiveObjects(), (Strings{"entry 0 #0", "entry 1 #0", "entry 2 #0"}));
    const VelmoraTest::Pose poses[] = {kLeft, kRight, kBottom};
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE("entry " + std::to_string(i));
        EXPECT_LT(QuadDistance(still.Object(*still.rig.Pool(i)[0]), still.Marker(poses[i])),
                  kOnMarker);
    }
    EXPECT_EQ(still.rig.Faults(), Strings{});
}

TEST(Texture2DVelmoraSampleObjectMode, PoolOfTwoCoversTheFirstTwoOfThreeMarkers) {
    StillImage still({{0, kLeft}, {0, kRight}, {0, kBottom}});
    still.Open();

    // The third marker's lines are written although no object is left for it.
    EXPECT_EQ(still.MatrixLabels(), Repeat(kObjectModeMarker, 3));
    const Strings arms = EntriesLabelled(still.rig.log->entries(), "ARM ");
    ASSERT_EQ(arms.size(), 3u);
    const auto& pool = still.rig.Pool(0);
    ASSERT_EQ(pool.size(), 2u);
    // Object k is held against the k-th logged matrix; the tolerance covers digits lost when the
    // matrix went through text.
    for (std::size_t k = 0; k < 2; ++k) {
        ASSERT_TRUE(pool[k]->activeSelf()) << k;
        EXPECT_LT(MaxDifference(pool[k]->transform().LocalToWorldMatrix(), ParseMatrix(arms[k])),
                  1e-3f)
            << "instance " << k << " goes to marker " << k << " in detection order";
    }
    // Every logged placement is one of the real markers.
    for (const auto& arm : arms) {
        const ScreenQuad placed =
            ObjectOnScreen(ParseMatrix(arm), *still.rig.Get<Texture2DVelmoraSample>().ARCamera,
                           still.rig.engine->screen());
        // Which marker comes first is up to the detector, so each placement is measured against
        // all three and the closest one counts.
        float nearest = INFINITY;
        for (const auto& pose : {kLeft, kRight, kBottom}) {
            nearest = std::min(nearest, QuadDistance(placed, still.Marker(pose)));
        }
        EXPECT_LT(nearest, kOnMarker);
    }
}

TEST(Texture2DVelmoraSampleDesigns, TwoEntriesOfOneDesign) {
    struct Case {
        bool cameraMode;
        Strings matrixLabels;
        Strings active;
    };
    // The detector lists a marker once per design it matches, so with two equal designs the one
    // marker comes twice: in object mode each entry places on it twice (entry 0 has a pool of two,
    // entry 1 a pool of one), and every object stands on that marker.
    const Case cases[] = {
        {false, Repeat(kObjectModeMarker, 4), {"entry 0 #0", "entry 0 #1", "entry 1 #0"}},
        {true, kCameraModeMarker, {"entry 0 #0"}},
    };
    // One marker listed twice, for two entries, makes 2 * 2 = 4 placements and 16 matrix lines.
    // Pools of two and one give three visible objects, since entry 1's second placement finds no
    // object left. Camera mode places once, with entry 0's first object.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cameraMode ? "camera mode" : "object mode");
        StillImage still({{0, kLeft}}, c.cameraMode);
        still.rig.content->designs = {TestDesigns()[0], TestDesigns()[0], TestDesigns()[2]};
        still.Open();
        EXPECT_EQ(still.MatrixLabels(), c.matrixLabels);
        EXPECT_EQ(still.rig.ActiveObjects(), c.active);
        for (std::size_t i = 0; i < 2; ++i) {
            for (const Velmora::SceneObject* object : still.rig.Pool(i)) {
                // A hidden object has not been placed, so its position says nothing.
                if (!object->activeSelf()) continue;
                EXPECT_LT(QuadDistance(still.Object(*object), still.Marker(kLeft)), kOnMarker)
                    << "entry " << i;
            }
        }
    }
}

TEST(Texture2DVelmoraSampleCameraMode, MovesTheARCameraSoTheObjectIsSeenOnTheFirstMarker) {
    const auto layout = FirstFound(0, {{0, kLeft}, {1, kRight}}, {{1, kLeft}, {0, kRight}});
    // Design 0 stands first or second in the returned layout, depending on which of the two was
    // picked; its pose is where the object must appear.
    const VelmoraTest::Pose first = layout[0].design == 0 ? layout[0].pose : layout[1].pose;
    StillImage still(layout, true);
    auto& sample = still.Open();

    Velmora::SceneObject& object = *still.rig.Pool(0)[0];
    EXPECT_EQ(still.rig.ActiveObjects(), Strings{"entry 0 #0"});
    // The object stays where the scene put it; the camera moved.
    EXPECT_EQ(object.transform().LocalToWorldMatrix(), Velmora::Mat4(1.0f));
    // In camera mode the ARM line holds the camera's own world matrix, not an object's.
    const Velmora::Mat4 arm = ParseMatrix(EntriesLabelled(still.rig.log->entries(), "ARM ").at(0));
    EXPECT_LT(MaxDifference(sample.ARCamera->transform().LocalToWorldMatrix(), arm), 1e-3f);
    // Without this, a camera left at the origin and an identity matrix in the log would agree with
    // each other.
    EXPECT_GT(glm::length(sample.ARCamera->transform().localPosition), 1.0f);
    EXPECT_LT(QuadDistance(still.Object(object), still.Marker(first)), kOnMarker);
}

TEST(Texture2DVelmoraSampleCameraMode, FirstMarkerOfAnotherDesignMovesNothing) {
    // Two layouts of the same two markers: use the one in which design 1 is found first.
    const std::vector<PlacedMarker> layouts[] = {{{0, kLeft}, {1, kRight}},
                                                 {{1, kLeft}, {0, kRight}}};
    for (const auto& layout : layouts) {
        StillImage still(layout, true);
        const std::vector<int> ids = DetectedIds(still.picture, TestDesigns());
        // Both have to be detected, so that entry 0's marker really is in the picture and is
        // passed over because it comes second.
        ASSERT_EQ(ids.size(), 2u);
        auto& sample = still.Open();
        // Skips a layout in which design 0 comes first, since that one would place an object.
        if (ids[0] != still.rig.Settings(1).getMarkerId()) continue;

        EXPECT_EQ(still.rig.ActiveObjects(), Strings{});
        EXPECT_EQ(still.MatrixLabels(), Strings{});
        EXPECT_EQ(sample.ARCamera->transform().LocalToWorldMatrix(), Velmora::Mat4(1.0f));
        EXPECT_EQ(still.rig.Faults(), Strings{});
        return;
    }
    // Reached only if both layouts were skipped; without it the test would pass with nothing
    // checked.
    FAIL() << "neither layout has design 1 first";
}

// In metres the scene grows by the marker length about the AR camera: positions scale by it and
// the object is drawn on the same pixels, its top face included.
TEST(Texture2DVelmoraSampleMarkerLength, PositionsScaleAndThePictureStays) {
    // Five centimetres per side: a position 10 sides away has to become 0.5.
    constexpr float kLength = 0.05f;
    const auto layout = FirstFound(0, {{0, kLeft}, {1, kRight}}, {{1, kLeft}, {0, kRight}});
    // A point one unit along the object's own z axis. The base would match even if only positions
    // were scaled; the top matches only when the object's size follows the marker length as well.
    const Velmora::Mat4 top =
        Velmora::TRS(Velmora::Vec3(0.0f, 0.0f, 1.0f), Velmora::IdentityQuat(), Velmora::Vec3(1.0f));
    for (const bool cameraMode : {false, true}) {
        SCOPED_TRACE(cameraMode ? "camera mode" : "object mode");
        StillImage sides(layout, cameraMode), metres(layout, cameraMode);
        metres.rig.content->markerLength = kLength;
        auto& a = sides.Open();
        auto& b = metres.Open();
        const Velmora::SceneObject& objectA = *sides.rig.Pool(0)[0];
        const Velmora::SceneObject& objectB = *metres.rig.Pool(0)[0];
        ASSERT_TRUE(objectA.activeSelf() && objectB.activeSelf());

        // What moved: the object, or the camera relative to the object at the origin.
        const auto& movedA = cameraMode ? a.ARCamera->transform() : objectA.transform();
        const auto& movedB = cameraMode ? b.ARCamera->transform() : objectB.transform();
        // The comparison below would hold trivially for a position left at zero, so the unscaled
        // run must have moved something.
        EXPECT_GT(glm::length(movedA.WorldPosition()), 1.0f);
        EXPECT_TRUE(
            VelmoraTest::Near(movedB.WorldPosition(), kLength * movedA.WorldPosition(), 1e-4f));
        const Velmora::Mat4 logA =
            ParseMatrix(EntriesLabelled(sides.rig.log->entries(), "transformationM ").at(0));
        const Velmora::Mat4 logB =
            ParseMatrix(EntriesLabelled(metres.rig.log->entries(), "transformationM ").at(0));
        // glm stores matrices by column, so index 3 is the translation.
        EXPECT_TRUE(
            VelmoraTest::Near(Velmora::Vec3(logB[3]), kLength * Velmora::Vec3(logA[3]), 1e-4f))
            << "the logged translation is in metres";

        // Both rigs use the default screen, so one of them serves for both projections.
        const Velmora::Screen& screen = sides.rig.engine->screen();
        EXPECT_LT(QuadDistance(sides.Object(objectA), metres.Object(objectB)), 1.0f);
        EXPECT_LT(QuadDistance(ObjectOnScreen(objectA.transform().LocalToWorldMatrix() * top,
                                              *a.ARCamera, screen),
                               ObjectOnScreen(objectB.transform().LocalToWorldMatrix() * top,
                                              *b.ARCamera, screen)),
                  1.0f);
        EXPECT_EQ(metres.rig.Faults(), Strings{});
    }
}

TEST(Texture2DVelmoraSampleNothingToPlace, PictureShownAndEveryObjectHidden) {
    struct Case {
        const char* name;
        std::vector<PlacedMarker> markers;
        bool emptySettings;
    };
    // With designs 0 and 1 configured, a picture of design 2 alone gives nothing to match; the
    // third case keeps markers in the picture but has no entry to match them with.
    const Case cases[] = {
        {"no marker in the picture", {}, false},
        {"only a design that no entry has", {{2, kLeft}}, false},
        {"empty markerSettings", {{0, kLeft}, {1, kRight}}, true},
    };
    for (const Case& c : cases) {
        for (const bool cameraMode : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (cameraMode ? ", camera mode" : ", object mode"));
            StillImage still(c.markers, cameraMode);
            if (c.emptySettings) {
                still.rig.content->designs.clear();
            } else {
                still.rig.content->designs = {TestDesigns()[0], TestDesigns()[1]};
            }
            auto& sample = still.Open();
            EXPECT_EQ(sample.markerSettings.size(), c.emptySettings ? 0u : 2u);
            EXPECT_EQ(still.rig.ActiveObjects(), Strings{});
            EXPECT_EQ(still.MatrixLabels(), Strings{});
            EXPECT_EQ(sample.ARCamera->transform().LocalToWorldMatrix(), Velmora::Mat4(1.0f));
            const auto& shown = sample.object().GetComponent<Velmora::MeshRenderer>()->material;
            ASSERT_TRUE(shown.mainTexture);
            EXPECT_TRUE(std::equal(shown.mainTexture->pixels().begin(),
                                   shown.mainTexture->pixels().end(),
                                   sample.imgTexture->pixels().begin()));
            EXPECT_EQ(still.rig.Faults(), Strings{});
        }
    }
}

TEST(Texture2DVelmoraSampleDisplay, ShowsThePictureUnchanged) {
    for (const bool cameraMode : {false, true}) {
        StillImage still({{0, kLeft}, {1, kRight}, {2, kBottom}}, cameraMode);
        auto& sample = still.Open();
        const auto& texture =
            sample.object().GetComponent<Velmora::MeshRenderer>()->material.mainTexture;
        ASSERT_TRUE(texture);
        EXPECT_NE(texture, sample.imgTexture) << "a texture of its own";
        // cv::norm needs both images equal in size and type, so a wrong size ends the test here.
        ASSERT_EQ(texture->width(), kPicture.width);
        ASSERT_EQ(texture->height(), kPicture.height);
        cv::Mat shown;
        Velmora::TextureToMat(*texture, shown);
        // The infinity norm is the largest difference in a single channel, so zero means that each
        // pixel is equal and no row has moved.
        EXPECT_EQ(cv::norm(shown, still.picture, cv::NORM_INF), 0.0) << "row order and pixels";
    }
}

TEST(Texture2DVelmoraSampleScene, WithoutAPictureTheScreenCannotBeBuilt) {
    // A bare rig, because StillImage would supply the picture.
    ScreenRig rig;
    try {
        rig.Open(kScreen);
        FAIL() << "built without a picture";
    } catch (const std::invalid_argument& e) {
        EXPECT_NE(std::string(e.what()).find("picture"), std::string::npos) << e.what();
    }
}

TEST(Texture2DVelmoraSampleButtons, BackLoadsTheMenu) {
    StillImage still({{0, kLeft}});
    still.Open();
    EXPECT_EQ(still.rig.engine->ButtonLabels(), Strings{"Back"});
    ASSERT_TRUE(still.rig.engine->PressButton("Back"));
    still.rig.Step();
    EXPECT_EQ(still.rig.engine->scene().name(), VelmoraSample::ScreenNames::VelmoraSample);
}

}  // namespace
