#pragma once

#include <optional>
#include <string>
#include <vector>

#include "detection/MarkerDesign.h"

namespace OpenCVVelmora {

/// Ready-made marker families, read at run time from the fiducial libraries that define them:
/// every predefined dictionary of OpenCV's aruco module ("aruco:DICT_4X4_50" ..
/// "aruco:DICT_APRILTAG_36h11", named as the library's enum) and AprilTag's classic families
/// ("apriltag:tag16h5", "apriltag:tag25h9", "apriltag:tag36h10", "apriltag:tag36h11").
///
/// Each design is the data grid exactly as that library draws the marker (row 0 at the top of
/// the printed picture), so a printed marker is reported with its own library id as
/// `Marker::design`, and its corner 0 is the printed picture's top-left corner. The black ring
/// is the marker's outer edge (side length 1 in the pose). AprilTag's classic families also need
/// a white ring one cell wide around the black one, which every marker needs anyway as its
/// quiet zone.

/// Every family name `familyDesigns` knows, aruco's first, in the libraries' own order.
std::vector<std::string> familyNames();

/// The id of OpenCV aruco's predefined dictionary (cv::aruco::PREDEFINED_DICTIONARY_NAME) that
/// the family `name` is ("aruco:DICT_4X4_50" ..), for building aruco boards from our names;
/// empty for any other name.
std::optional<int> arucoDictionaryId(const std::string& name);

/// The designs of family `name`, design index = the library's marker id (0 .. count - 1).
/// Throws std::invalid_argument naming `name` when no such family exists.
std::vector<MarkerDesign> familyDesigns(const std::string& name);

}  // namespace OpenCVVelmora
