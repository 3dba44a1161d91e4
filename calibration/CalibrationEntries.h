#pragma once

#include <array>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// The small, format-neutral view of a calibration file that the format readers produce and
// CalibrationFile.cpp checks. Readers keep only the entries and fields named below, so hostile
// documents (aliases, huge maps) cannot make the copy larger than the entries the reader needs.
namespace VelmoraCalibration {

inline constexpr std::array<std::string_view, 4> kEntryNames{
    "camera_matrix", "distortion_coefficients", "image_width", "image_height"};
inline constexpr std::array<std::string_view, 4> kMatrixFieldNames{"rows", "cols", "dt", "data"};

// A value inside an entry: a scalar's text, a list of scalars' texts, or anything else.
struct FieldValue {
    enum class Kind { Scalar, List, Other };
    Kind kind = Kind::Other;
    std::string text;
    std::vector<std::string> items;
};

// A top-level entry: a scalar, a map (an opencv-matrix node has one) or anything else.
struct EntryValue {
    enum class Kind { Scalar, Map, Other };
    Kind kind = Kind::Other;
    std::string text;
    std::map<std::string, FieldValue, std::less<>> fields;  // of kMatrixFieldNames only
};

// The entries of kEntryNames that the file holds.
using CalibrationEntries = std::map<std::string, EntryValue, std::less<>>;

// A document that its format's parser rejects; the message is the parser's, one line.
class CalibrationSyntaxError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Each reader throws CalibrationSyntaxError when the text is not a document of its format or
// its top level is not a map.
CalibrationEntries readYamlEntries(std::string_view text);
CalibrationEntries readJsonEntries(std::string_view text);
CalibrationEntries readXmlEntries(std::string_view text);

}  // namespace VelmoraCalibration
