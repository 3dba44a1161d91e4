/*
 * Checks that ParseScriptedPress splits text such as "Back@3" into a label and a frame number, and
 * throws std::invalid_argument quoting the text when it cannot.
 */
#include "platform/headless/ScriptedPress.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace Velmora {
namespace {

TEST(ScriptedPressTest, ParsesLabelAndFrame) {
    EXPECT_EQ(ParseScriptedPress("Back@3"), (ScriptedPress{"Back", 3}));
    EXPECT_EQ(ParseScriptedPress("Show Marker@0"), (ScriptedPress{"Show Marker", 0}));
    // The last '@' separates, so labels may contain one.
    EXPECT_EQ(ParseScriptedPress("mail@home@12"), (ScriptedPress{"mail@home", 12}));
}

TEST(ScriptedPressTest, RejectsMalformedTextQuotingIt) {
    // Both parts must be present and the frame must be digits alone: a sign, space or trailing
    // letter fails, as does 99999999999, too large for 32 bits.
    for (const char* text :
         {"Back", "@3", "Back@", "Back@-1", "Back@x", "Back@3x", "Back@ 3", "Back@99999999999"}) {
        try {
            ParseScriptedPress(text);
            ADD_FAILURE() << "accepted '" << text << "'";
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(std::string("'") + text + "'"), std::string::npos)
                << e.what();
        }
    }
}

}  // namespace
}  // namespace Velmora
