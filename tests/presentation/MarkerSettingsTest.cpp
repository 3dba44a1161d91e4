/*
 * Checks how marker settings turn a design into an id and how they manage the scene objects shown
 * for found markers. The id checks need no scene: they compare the result with known values, with
 * the detector's own hash of the same cells, and with the id of a marker drawn into an image and
 * detected there. The pool checks build a scene whose first step runs the creation call, then look
 * at the instances it left behind. An instance counts as taken once it is active, so a caller has
 * to show one before asking for the next.
 */
#include "presentation/MarkerSettings.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "DesignRows.h"
#include "EngineScene.h"
#include "MarkerScene.h"
#include "detection/Marker.h"
#include "detection/MarkerDetector.h"
#include "platform/Scene.h"

namespace {

using OpenCVVelmora::MarkerDesign;
using OpenCVVelmora::MarkerSettings;
using Velmora::SceneObject;
using VelmoraPresentationTest::EngineScene;

// True cells are black, false ones white. The cell count is the square of gridSize, so a size of
// -2 would still get four cells.
MarkerDesign uniformDesign(int gridSize, bool black) {
    MarkerDesign design;
    design.gridSize = gridSize;
    design.data.assign(static_cast<std::size_t>(gridSize * gridSize), black);
    return design;
}

MarkerSettings settingsFor(const MarkerDesign& design) {
    MarkerSettings settings;
    settings.markerDesign = design;
    return settings;
}

// A row's value starts as its index, takes in the first cell and is shifted once for each further
// one; the rows are then XORed. In the all-black 5x5 grid, rows 0 to 4 give 0, 16, 32, 48 and 64,
// which XOR to 64. Sizes of zero or below give 0 instead of an error.
TEST(MarkerSettingsId, KnownDesigns) {
    struct Case {
        const char* name;
        MarkerDesign design;
        std::int32_t id;
    };
    const std::vector<Case> cases = {
        {"5x5 all white", uniformDesign(5, false), 95},
        {"5x5 all black", uniformDesign(5, true), 64},
        {"size 0", uniformDesign(0, false), 0},
        {"size -2", MarkerDesign{-2, {}}, 0},
        // Each row's value starts from the row index, so an all-black grid is not 0.
        {"2x2 all black", uniformDesign(2, true), 0 ^ 2},
        // Rows 100, 000, 000 (white = 1) read as 4, 1 << 2 and 2 << 2.
        {"3x3 one white corner", VelmoraTest::designOf({"011", "111", "111"}), 4 ^ 4 ^ 8},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(settingsFor(c.design).getMarkerId(), c.id) << c.name;
    }
}

// The grid size decides how many cells are read. With 26 cells the 5x5 grid ignores the last,
// black one and keeps the all-white id 95; with 24 it is one cell short and the call throws.
TEST(MarkerSettingsId, ExtraCellsAreIgnoredAndShortDataIsRejected) {
    MarkerDesign design = uniformDesign(5, false);
    design.data.push_back(true);
    EXPECT_EQ(settingsFor(design).getMarkerId(), 95);

    design.data.resize(24);
    EXPECT_THROW(settingsFor(design).getMarkerId(), std::invalid_argument);
}

// A design that was not set differs from an empty one: size 0 has the id 0, while here both
// getters throw.
TEST(MarkerSettingsId, MissingDesignIsAConfigurationError) {
    MarkerSettings settings;
    EXPECT_THROW(settings.getMarkerId(), std::logic_error);
    EXPECT_THROW(settings.getMarkerDesign(), std::logic_error);
}

// Beyond 32 cells per row the shifts drop the high bits; the detector's function must agree.
TEST(MarkerSettingsId, WrapsLikeTheDetectorOnLargeGrids) {
    // 6 and 31 fit into 32 bits per row, 33 and 40 do not.
    for (int gridSize : {6, 31, 33, 40}) {
        const MarkerDesign design = VelmoraTest::randomDesign(gridSize, 5u * gridSize);
        cv::Mat bits(gridSize, gridSize, CV_8UC1);
        for (int i = 0; i < gridSize * gridSize; ++i) {
            // The matrix has the opposite sense to the design: white is 1 and black is 0. Copying
            // the flag unchanged would hash the inverted marker.
            bits.at<unsigned char>(i / gridSize, i % gridSize) = design.data[i] ? 0 : 1;
        }
        EXPECT_EQ(settingsFor(design).getMarkerId(), OpenCVVelmora::Marker::mat2id(bits))
            << "gridSize " << gridSize;
    }
}

// The id is the detector's link between a found marker and its settings: they must agree for
// every grid size the application uses.
TEST(MarkerSettingsId, EqualsTheIdOfTheDetectedMarker) {
    const cv::Size frameSize(640, 480);
    const cv::Mat camMatrix = VelmoraTest::cameraMatrix(640, frameSize);
    for (int gridSize = 3; gridSize <= 8; ++gridSize) {
        const MarkerDesign design = VelmoraTest::randomDesign(gridSize, 17u + gridSize);
        cv::Mat frame = VelmoraTest::plainBackground(frameSize);
        VelmoraTest::drawDesign(frame, design, VelmoraTest::facingPose(3.5, 20, 15, -10),
                                camMatrix);

        OpenCVVelmora::MarkerDetector detector(camMatrix, VelmoraTest::zeroDistortion(),
                                               std::vector<MarkerDesign>{design});
        detector.processFrame(frame, 1);
        // Has to stop the test on a wrong count, because the next check indexes the first marker.
        ASSERT_EQ(detector.getFindMarkers().size(), 1u) << "gridSize " << gridSize;
        EXPECT_EQ(detector.getFindMarkers()[0]->id, settingsFor(design).getMarkerId())
            << "gridSize " << gridSize;
    }
}

// A scene with one template object (carrying a child) and a MarkerSettings object.
struct PoolScene {
    // The fields are set inside the callback because EngineScene steps the engine in its
    // constructor: the creation call sees them, and the pool exists once this constructor is done.
    // Capturing by value keeps the callback independent of the lifetime of these parameters.
    PoolScene(std::int32_t maxCount, bool keepSingle)
        : scene([=](Velmora::Scene& s) {
              SceneObject& templateObject = s.CreateObject("Cube");
              templateObject.CreateChild("CubeFace");
              SceneObject& holder = s.CreateObject("Settings");
              auto& settings = holder.AddComponent<MarkerSettings>();
              settings.markerDesign = MarkerDesign{};
              settings.ARObject = &templateObject;
              settings.displayableMaxCount = maxCount;
              settings.shouldNotSetToInactivePerFrame = keepSingle;
          }) {}

    MarkerSettings& settings() { return *scene.find("Settings").GetComponent<MarkerSettings>(); }

    EngineScene scene;
};

// Limits below 1 are raised to 1, and keepSingle reduces the pool to one instance whatever the
// limit, so a limit of 3 gives 3 instances or just 1. The resulting size is written back to
// displayableMaxCount.
TEST(MarkerSettingsPool, IsBuiltHiddenOnCreation) {
    struct Case {
        std::int32_t maxCount;
        bool keepSingle;
        std::size_t poolSize;
    };
    for (const Case c : {Case{0, false, 1}, Case{-3, false, 1}, Case{3, true, 1}, Case{1, false, 1},
                         Case{3, false, 3}}) {
        SCOPED_TRACE("displayableMaxCount " + std::to_string(c.maxCount) +
                     (c.keepSingle ? " keep single" : ""));
        PoolScene pool(c.maxCount, c.keepSingle);
        MarkerSettings& settings = pool.settings();
        SceneObject& templateObject = pool.scene.find("Cube");

        ASSERT_EQ(settings.ARObjectDuplicates.size(), c.poolSize);
        EXPECT_EQ(settings.displayableMaxCount, static_cast<std::int32_t>(c.poolSize));
        EXPECT_EQ(settings.ARObjectDuplicates[0], &templateObject);
        for (std::size_t i = 0; i < c.poolSize; ++i) {
            SceneObject* instance = settings.ARObjectDuplicates[i];
            EXPECT_FALSE(instance->activeSelf()) << "instance " << i;
            // Instance 0 is the template itself, which stays where it was in the scene; the checks
            // below hold for the copies, which hang under the settings object.
            if (i == 0) continue;
            EXPECT_NE(instance, &templateObject);
            EXPECT_EQ(instance->parent(), &settings.object()) << "instance " << i;
            ASSERT_EQ(instance->children().size(), 1u) << "copy keeps the template's children";
            EXPECT_EQ(instance->children()[0]->name(), "CubeFace");
        }
    }
}

// getARObject does not reserve what it returns. It looks for the first instance that is not
// active, so the SetActive call in the loop is what makes the next request move on to the
// following instance.
TEST(MarkerSettingsPool, HandsOutFreeInstancesInOrderUntilExhausted) {
    PoolScene pool(2, false);
    MarkerSettings& settings = pool.settings();
    const auto& instances = settings.ARObjectDuplicates;

    // Three markers of the design in one image: two get an instance, the third none.
    std::vector<SceneObject*> handedOut;
    for (int marker = 0; marker < 3; ++marker) {
        SceneObject* obj = settings.getARObject();
        handedOut.push_back(obj);
        if (obj != nullptr) obj->SetActive(true);
    }
    EXPECT_EQ(handedOut, (std::vector<SceneObject*>{instances[0], instances[1], nullptr}));

    settings.setAllARObjectsDisable();
    for (SceneObject* instance : instances) EXPECT_FALSE(instance->activeSelf());
    EXPECT_EQ(settings.getARObject(), instances[0]);

    // Only the instance's own flag counts: a copy under a hidden parent is still "shown".
    instances[0]->SetActive(true);
    // Instance 1 is a child of this object, so it is not visible once activated, yet its own flag
    // is on. With instance 0 active too, no free instance is left.
    settings.object().SetActive(false);
    instances[1]->SetActive(true);
    EXPECT_EQ(settings.getARObject(), nullptr);
}

// In this mode the active flag is not consulted when handing out, and the per-frame hiding skips
// the instance, so it stays in the state its user gave it.
TEST(MarkerSettingsPool, KeptSingleInstanceIsAlwaysHandedOutAndNeverHidden) {
    PoolScene pool(3, true);
    MarkerSettings& settings = pool.settings();
    SceneObject* single = settings.ARObjectDuplicates.at(0);

    EXPECT_EQ(settings.getARObject(), single);
    single->SetActive(true);
    EXPECT_EQ(settings.getARObject(), single) << "every marker of the design gets instance 0";
    settings.setAllARObjectsDisable();
    EXPECT_TRUE(single->activeSelf());
}

// The settings object and its ancestors cannot serve as template, since a copy placed under the
// settings would contain the settings again. The check has to come before any copying: after the
// error the pool is empty and no children were added.
TEST(MarkerSettingsPool, MissingOrSelfContainingTemplateIsAConfigurationError) {
    struct Case {
        const char* name;
        const char* templateName;  // nullptr: none set
    };
    for (const Case c : {Case{"no template", nullptr}, Case{"the settings object", "Settings"},
                         Case{"an ancestor of the settings", "Holder"}}) {
        SCOPED_TRACE(c.name);
        EngineScene scene(
            [](Velmora::Scene& s) { s.CreateObject("Holder").CreateChild("Settings"); });
        SceneObject* settingsObject = scene.engine.scene().Find("Settings");
        // Added after the scene's first step, so the creation call can be made by hand below,
        // where its exception is caught.
        auto& settings = settingsObject->AddComponent<MarkerSettings>();
        settings.markerDesign = MarkerDesign{};
        settings.ARObject = c.templateName ? &scene.find(c.templateName) : nullptr;
        settings.displayableMaxCount = 2;
        try {
            settings.OnCreate();
            ADD_FAILURE() << "expected a configuration error";
        } catch (const std::logic_error& error) {
            EXPECT_NE(std::string(error.what()).find("ARObject"), std::string::npos)
                << error.what();
        }
        EXPECT_TRUE(settings.ARObjectDuplicates.empty());
        EXPECT_EQ(settings.getARObject(), nullptr);
        EXPECT_TRUE(settingsObject->children().empty()) << "no copies made";
    }
}

}  // namespace
