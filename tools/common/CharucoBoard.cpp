/*
 * Turns a board description into OpenCV's board object and its picture. The size, length and
 * dictionary limits are tested before the board is created, and drawing builds its board through
 * the same function, so a bad description throws the same std::invalid_argument from both.
 */
#include "tools/common/CharucoBoard.h"

#include <cmath>
#include <optional>
#include <stdexcept>

#include <opencv2/aruco.hpp>

#include "detection/MarkerFamilies.h"

namespace VelmoraTools {

cv::Ptr<cv::aruco::CharucoBoard> makeCharucoBoard(const CharucoBoardSpec& spec) {
    const auto fail = [](const std::string& why) { return std::invalid_argument("board: " + why); };
    if (spec.squaresX < 2 || spec.squaresY < 2 || spec.squaresX > 100 || spec.squaresY > 100) {
        throw fail(std::to_string(spec.squaresX) + " x " + std::to_string(spec.squaresY) +
                   " squares; each side needs 2 to 100");
    }
    // isfinite is needed beside the sign test because positive infinity would pass "> 0".
    if (!(std::isfinite(spec.squareLength) && spec.squareLength > 0 &&
          std::isfinite(spec.markerLength) && spec.markerLength > 0)) {
        throw fail("the square and marker lengths must be positive");
    }
    if (spec.markerLength >= spec.squareLength) {
        throw fail("the markers must be smaller than the squares");
    }
    const std::optional<int> dictionary = OpenCVVelmora::arucoDictionaryId(spec.dictionary);
    if (!dictionary) {
        throw fail("'" + spec.dictionary + "' is not an aruco dictionary (e.g. aruco:DICT_4X4_50)");
    }
    const auto markers = cv::aruco::getPredefinedDictionary(*dictionary);
    // Rounded down because an odd board has one black square more than white: 5 x 7 is 35 squares,
    // of which 17 are white. bytesList holds one row per marker, so DICT_4X4_50 with its 50 rows
    // is enough.
    const int whiteSquares = (spec.squaresX * spec.squaresY) / 2;
    if (whiteSquares > markers->bytesList.rows) {
        throw fail(std::to_string(whiteSquares) + " white squares need more markers than " +
                   spec.dictionary + " has (" + std::to_string(markers->bytesList.rows) + ")");
    }
    return cv::aruco::CharucoBoard::create(spec.squaresX, spec.squaresY,
                                           static_cast<float>(spec.squareLength),
                                           static_cast<float>(spec.markerLength), markers);
}

cv::Mat drawCharucoBoard(const CharucoBoardSpec& spec, int pixelsPerSquare) {
    cv::Mat picture;
    // A 5 x 7 board at 100 pixels per square asks for a 500 x 700 picture.
    makeCharucoBoard(spec)->draw(
        cv::Size(spec.squaresX * pixelsPerSquare, spec.squaresY * pixelsPerSquare), picture);
    return picture;
}

}  // namespace VelmoraTools
