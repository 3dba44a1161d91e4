/*
 * Walks from the menu to each screen and back, with one table of routes serving both tests. A
 * route can be taken by pressing buttons or by calling the handlers directly, and both have to end
 * in the same scene. A press or a handler only asks for the switch; the next Step carries it out
 * and replaces the whole scene.
 */
#include "presentation/screens/VelmoraSample.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ScreenRig.h"
#include "presentation/screens/GyroSensorVelmoraSample.h"
#include "presentation/screens/ScreenNames.h"
#include "presentation/screens/ShowARMarker.h"
#include "presentation/screens/ShowLicense.h"
#include "presentation/screens/Texture2DVelmoraSample.h"
#include "presentation/screens/WebCamVelmoraSample.h"

namespace {

using namespace VelmoraScreenTest;
using Strings = std::vector<std::string>;
namespace Names = VelmoraSample::ScreenNames;
using Menu = VelmoraSample::VelmoraSample;

struct Route {
    std::string label;                     // the menu button
    std::function<void(Menu&)> open;       // its handler
    std::string screen;                    // the screen it loads
    std::function<void(ScreenRig&)> back;  // that screen's back handler
};

template <class Screen>
std::function<void(ScreenRig&)> BackOf() {
    // Looks the component up when called, not when the table is built, since the screen is not
    // loaded until then.
    return [](ScreenRig& rig) { rig.Get<Screen>().OnBackButton(); };
}

// The order matters: the labels are compared with the menu's buttons one by one.
std::vector<Route> Routes() {
    return {
        {"Still Image", &Menu::OnTexture2DVelmoraSample, Names::Texture2DVelmoraSample,
         BackOf<VelmoraSample::Texture2DVelmoraSample>()},
        {"Live Camera", &Menu::OnWebCamVelmoraSample, Names::WebCamVelmoraSample,
         BackOf<VelmoraSample::WebCamVelmoraSample>()},
        {"Gyro Sensor", &Menu::OnGyroSensorVelmoraSample, Names::GyroSensorVelmoraSample,
         BackOf<VelmoraSample::GyroSensorVelmoraSample>()},
        {"Show AR Marker", &Menu::OnShowARMarkerButton, Names::ShowARMarker,
         BackOf<VelmoraSample::ShowARMarker>()},
        {"Licenses", &Menu::OnShowLicenseButton, Names::ShowLicense,
         BackOf<VelmoraSample::ShowLicense>()},
    };
}

// A rig on the menu, with a picture for the still-image screen.
void OpenMenu(ScreenRig& rig) {
    // Building the still-image screen throws without a picture; one with no markers in it is
    // enough to load it.
    rig.content->picture = ToTexture(DrawMarkers(cv::Size(320, 240), TestDesigns(), {}));
    rig.Open(Names::VelmoraSample);
}

TEST(VelmoraSampleMenu, OffersOneButtonPerScreen) {
    ScreenRig rig;
    OpenMenu(rig);
    Strings labels;
    for (const Route& route : Routes()) labels.push_back(route.label);
    EXPECT_EQ(rig.engine->ButtonLabels(), labels);
    // The five routes plus the menu itself.
    EXPECT_EQ(rig.engine->ScreenNames().size(), 6u);
    for (const std::string& name : Names::All()) EXPECT_TRUE(rig.engine->HasScreen(name)) << name;
}

TEST(VelmoraSampleMenu, EveryButtonLeadsToItsScreenAndBackReturns) {
    for (const bool byLabel : {true, false}) {
        // One rig for the whole round trip: screens replace each other again and again.
        ScreenRig rig;
        OpenMenu(rig);
        for (const Route& route : Routes()) {
            SCOPED_TRACE(route.label + (byLabel ? " (buttons)" : " (handlers)"));
            if (byLabel) {
                ASSERT_TRUE(rig.engine->PressButton(route.label));
            } else {
                // The menu component is fetched for each route, as every return loads the menu
                // scene anew.
                route.open(rig.Get<Menu>());
            }
            EXPECT_EQ(rig.engine->scene().name(), Names::VelmoraSample) << "switches next frame";
            rig.Step();
            ASSERT_EQ(rig.engine->scene().name(), route.screen);
            EXPECT_TRUE(rig.engine->scene().FindComponents<Menu>().empty())
                << "replaced, not added";
            // Gives the screen frames to run, so that leaving is tested on a running screen and
            // not just on a freshly loaded one.
            rig.Step(2);

            if (byLabel) {
                ASSERT_TRUE(rig.engine->PressButton("Back"));
            } else {
                route.back(rig);
            }
            rig.Step();
            ASSERT_EQ(rig.engine->scene().name(), Names::VelmoraSample);
            EXPECT_EQ(rig.engine->ButtonLabels().size(), Routes().size());
        }
        EXPECT_EQ(rig.Faults(), Strings{});
        // Each live screen opened and released its camera.
        const auto openings = rig.camera.Openings();
        ASSERT_EQ(openings.size(), 2u);
        // The rig is still alive and back on the menu here, so the release has to come from
        // leaving the screen, not from tearing down the rig.
        for (const auto& opening : openings) EXPECT_TRUE(opening.destroyed);
        EXPECT_FALSE(rig.gyroscope.enabled());
    }
}

}  // namespace
