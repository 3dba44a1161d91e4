/*
 * Checks that the license panel holds each configured title followed by its text, in list order,
 * and that Back is the only button.
 */
#include "presentation/screens/ShowLicense.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ScreenRig.h"
#include "platform/Ui.h"
#include "presentation/screens/ScreenNames.h"

namespace {

using namespace VelmoraScreenTest;
namespace Names = VelmoraSample::ScreenNames;

TEST(ShowLicense, ShowsEveryLicenceTextInOrder) {
    ScreenRig rig;
    rig.Open(Names::ShowLicense);
    const auto& panel = rig.Get<Velmora::TextPanel>();
    std::size_t from = 0;
    for (const auto& license : rig.content->licenses) {
        for (const std::string& part : {license.title, license.text}) {
            const std::size_t at = panel.text.find(part, from);
            ASSERT_NE(at, std::string::npos) << part;
            // The next search starts behind this match, so order counts and a repeated text has to
            // occur again instead of matching the same spot twice.
            from = at + part.size();
        }
    }
    EXPECT_EQ(rig.engine->ButtonLabels(), std::vector<std::string>{"Back"});
}

}  // namespace
