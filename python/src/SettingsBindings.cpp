/*
 * Binds the detector's Settings to Python and builds a Settings from the keywords of Detector. The
 * properties registered by bindSettings are the one list of field names: settingsFields reads them
 * back from the Python class, and keyword checking, error texts and the repr all work from that
 * list. bindSettings must therefore have run before the other functions are used, and they need
 * the GIL. settingsFrom starts from a base, applies the keywords through those properties, and has
 * checkSettings judge the finished result.
 */
#include "SettingsBindings.h"

#include <pybind11/stl.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <string>
#include <vector>

namespace py = pybind11;

namespace VelmoraPython {

using Settings = OpenCVVelmora::MarkerDetector::Settings;

namespace {

// Lists the fields in the order in which they were registered, since a Python class's __dict__
// keeps insertion order. A field added with def_readwrite becomes a keyword of Detector, appears
// in the repr and is translated in error messages without further code.
std::vector<std::string> settingsFields() {
    std::vector<std::string> names;
    const py::object propertyType = py::module_::import("builtins").attr("property");
    for (const auto item : py::type::of<Settings>().attr("__dict__").cast<py::dict>()) {
        const std::string name = py::str(item.first);
        // def_readwrite creates property objects, so this test keeps the fields and leaves out
        // methods such as robust and __init__.
        if (name[0] != '_' && py::isinstance(item.second, propertyType)) names.push_back(name);
    }
    return names;
}

// The detector's settings messages name its C++ fields (adaptiveOffset); Python callers know
// them as adaptive_offset.
std::string withPythonNames(std::string message) {
    // Each field is searched for in the whole message in turn, so a message that names several
    // fields has all of them replaced.
    for (const std::string& field : settingsFields()) {
        // Only the underscores are dropped; capitals are left to the comparison below, which
        // ignores case. Rebuilding them would turn solve_pnp_method into solvePnpMethod and miss
        // the real solvePnPMethod. This works as long as the two names of a field differ in
        // nothing but underscores and case.
        std::string camel;
        for (std::size_t i = 0; i < field.size(); ++i) {
            if (field[i] == '_') continue;
            camel += field[i];
        }
        // Start of the part of the message not yet searched for this field.
        std::size_t at = 0;
        while (at < message.size()) {
            // The casts to unsigned char are required: tolower is undefined for negative char
            // values, which bytes of non-ASCII text can be.
            const auto hit =
                std::search(message.begin() + static_cast<std::ptrdiff_t>(at), message.end(),
                            camel.begin(), camel.end(), [](char a, char b) {
                                return std::tolower(static_cast<unsigned char>(a)) ==
                                       std::tolower(static_cast<unsigned char>(b));
                            });
            if (hit == message.end()) break;
            // Taken as an index before the replacement, because replace invalidates the iterators.
            const auto pos = static_cast<std::size_t>(hit - message.begin());
            message.replace(pos, camel.size(), field);
            // Continues behind the inserted name. In "adaptiveOffset 300" the hit at 0 replaces 14
            // characters by the 15 of adaptive_offset, and the search goes on at 15. Starting
            // again at the hit would find a name without underscores again and again.
            at = pos + field.size();
        }
    }
    return message;
}

}  // namespace

// Runs the detector's own check and rewords a failure for Python callers. It needs the GIL, since
// the rewording reads the Python class. Exceptions of other types pass through unchanged.
void checkSettings(const Settings& settings) {
    try {
        OpenCVVelmora::MarkerDetector::checkSettings(settings);
    } catch (const std::invalid_argument& e) {
        throw std::invalid_argument(withPythonNames(e.what()));
    }
}

// Builds the settings in layers: the given base, the robust preset or the defaults, then the
// keywords on top. With robust=True and adaptive_offset=10 the result is the robust preset with
// just that one field changed.
Settings settingsFrom(bool robust, const std::optional<Settings>& base, const py::kwargs& fields) {
    if (robust && base) throw std::invalid_argument("give robust=True or settings, not both");
    // The start values become a Python object so that keywords can be assigned by name, with
    // pybind11 converting each value. The object holds a copy, so the caller's own Settings stays
    // as it was.
    py::object settings = py::cast(base     ? *base
                                   : robust ? OpenCVVelmora::MarkerDetector::robustSettings()
                                            : Settings{});
    const std::vector<std::string> known = settingsFields();
    for (const auto item : fields) {
        const std::string name = py::str(item.first);
        // Checked before the assignment so that a misspelt keyword such as adaptive_ofset gives
        // the TypeError Python programmers expect from a call, not the AttributeError a failed
        // assignment would raise. It also keeps names that are not fields, such as robust, from
        // being assigned.
        if (std::find(known.begin(), known.end(), name) == known.end())
            throw py::type_error("Detector() got an unexpected keyword argument '" + name + "'");
        // Goes through the property's setter, so a value of the wrong type is refused here. Its
        // range is not looked at yet.
        settings.attr(name.c_str()) = item.second;
    }
    Settings chosen = settings.cast<Settings>();
    // One check after all keywords are in place, so their order does not matter and fields that
    // limit each other are judged together.
    checkSettings(chosen);
    return chosen;
}

// The attribute names given here are also the keywords of Detector, so renaming one changes both.
// The setters convert types but do not enforce the ranges in the docstrings: a Settings can hold a
// value out of range until it is passed to Detector or assigned to a detector's settings, where
// checkSettings refuses it.
void bindSettings(py::module_& m) {
    py::class_<Settings>(m, "Settings", R"doc(
How the detector looks for markers. The defaults are the classic pipeline: one fixed threshold at
127, contours longer than width / 5 points, whole cells counted, the pose solved from the integer
corners. ``Settings.robust()`` is the preset for real rooms: dim or uneven light, small or
blurred markers. Identification is an exact match unless ``max_correction_bits`` asks
otherwise. Every field is also a keyword of ``Detector``.
)doc")
        .def(py::init<>(), "The classic settings.")
        .def_static("robust", &OpenCVVelmora::MarkerDetector::robustSettings,
                    "The preset for real cameras in ordinary rooms, chosen by measurement.")
        .def_readwrite("fixed_threshold", &Settings::fixedThreshold,
                       "Run the fixed threshold pass (grey values up to 127 become foreground). "
                       "Default True.")
        .def_readwrite("adaptive_windows", &Settings::adaptiveWindows, R"doc(
Adaptive threshold passes, one per entry, run after the fixed pass: a pixel is foreground when
it is at least ``adaptive_offset`` grey levels darker than the mean of the square window around
it. Each entry is the window side as a fraction of the frame's larger side. Each pass costs one
more threshold and contour search. Default: none.)doc")
        .def_readwrite("adaptive_offset", &Settings::adaptiveOffset,
                       "Grey levels below the window's mean to be foreground in the adaptive "
                       "passes, in [1, 255]. Higher ignores more noise and faint texture. "
                       "Default 7.")
        .def_readwrite("min_contour_fraction", &Settings::minContourFraction,
                       "Contours need more boundary points than this fraction of the frame's "
                       "larger side, in [0, 4]. None (the default): more than width / 5 points. "
                       "Smaller finds smaller markers and costs more polygon fitting.")
        .def_readwrite("search_max_side", &Settings::searchMaxSide,
                       "Frames whose larger side exceeds this many pixels are searched for "
                       "outlines at half size (or less); corners and cells use the full frame. "
                       "0 (the default): always full size.")
        .def_readwrite("polygon_tolerance", &Settings::polygonTolerance,
                       "How far, as a fraction of a contour's point count, the four-corner "
                       "polygon may stray from the contour, in (0, 0.25]. Default 0.05; lower "
                       "keeps steeply tilted markers.")
        .def_readwrite("fit_candidate_edges", &Settings::fitCandidateEdges,
                       "Place corners where lines fitted to the four sides meet, moved onto the "
                       "grey step; for blurred or small markers. Default False.")
        .def_readwrite("min_candidate_side", &Settings::minCandidateSide,
                       "Candidates need a shortest side of at least this many pixels, at least "
                       "4. None (the default): 10. Lower finds smaller or steeper markers and "
                       "tries more clutter.")
        .def_readwrite("sampled_cells_below", &Settings::sampledCellsBelow,
                       "Candidates whose cells are smaller than this many pixels are read from "
                       "one sharpened sample at each cell's centre instead of counting the "
                       "pixels of a warped image, in [0, 16]. 0 (the default): never.")
        .def_readwrite("min_cell_contrast", &Settings::minCellContrast,
                       "Grey levels by which a candidate's brightest data cell must stand above "
                       "its border ring, sampled through its polygon's corners, before its edges "
                       "are fitted and its cells read (candidates of at least 3 px a cell), in "
                       "[0, 255]. 0 (the default): off; 16 in robust_settings().")
        .def_readwrite("remove_near_candidates", &Settings::removeNearCandidates,
                       "Of two candidates whose corners lie within 10 px of each other, drop the "
                       "larger (default True). False: both are identified, a marker found from "
                       "both is reported once.")
        .def_readwrite("separate_touching_markers", &Settings::separateTouchingMarkers,
                       "Also look for markers that touch others at their corners, as on "
                       "chessboard-style boards: within the boxes of long outlines that are no "
                       "quadrilateral, the threshold image eroded by one pixel is searched again. "
                       "Costs up to a second outline search per pass. Default False.")
        .def_readwrite("recover_joined_outlines", &Settings::recoverJoinedOutlines,
                       "Look for a marker inside an outline of 5 to 12 polygon vertices, where a "
                       "dark neighbour joins it or a light cell breaks its ring: four of the "
                       "vertices are still its corners. Default False.")
        .def_readwrite("read_thin_candidates", &Settings::readThinCandidates,
                       "Read once more the refused candidates whose cells are under 2 px across "
                       "(seen edge-on or far away), the border ring used for the threshold only "
                       "and the sides of edge-on ones refitted: light ring cells count as "
                       "misread, within the designs' distance (at least 9 cells apart). Outlines "
                       "too thin for a four-vertex polygon become candidates. Default False.")
        .def_readwrite("near_miss_window", &Settings::nearMissWindow,
                       "With recover_joined_outlines: where four sides an outline follows do not "
                       "fit as a marker's, threshold the outline's box again with a mean window "
                       "of this fraction of the searched image's larger side (odd, at least 5 "
                       "px), which parts a ring from a dark neighbour across a thin light margin. "
                       "0 (the default): off. In [0, 1].")
        .def_readwrite("near_miss_holes", &Settings::nearMissHoles,
                       "With near_miss_window: also search around the light holes of long "
                       "outlines that are no quadrilateral, where a marker's ring joins the dark "
                       "shapes around it across a thin margin. Costs 2 to 9 % of robust time on "
                       "the photo sets. Default False; True in robust_settings().")
        .def_readwrite("canonical_cell_pixels", &Settings::canonicalCellPixels,
                       "Pixels per cell of the canonical image candidates are warped to, 0..32. "
                       "0 (the default): the classic 100 x 100 image.")
        .def_readwrite("spread_cells", &Settings::spreadCells,
                       "Divide the canonical image's whole side evenly among the cells instead "
                       "of whole-pixel cells from the top-left. Default False.")
        .def_readwrite("cell_margin", &Settings::cellMargin,
                       "Fraction of a cell's side ignored on each side when its pixels are "
                       "counted, in [0, 0.5). Default 0.")
        .def_readwrite("max_correction_bits", &Settings::maxCorrectionBits,
                       "Error correction, in data cells: accept a candidate within this many "
                       "cells of exactly one design (in one orientation) when every other design "
                       "and orientation differs in at least the design set's safe margin, "
                       "floor((h - 1) / 2) + 1 cells, h being the least difference between two "
                       "designs over their turns. Higher values read damaged or blurred markers "
                       "and risk wrong designs in clutter; grids above 8 x 8 are always matched "
                       "exactly. 0 (the default): exact match.")
        .def_readwrite("correct_within_distance", &Settings::correctWithinDistance,
                       "Correct at most floor((h - 1) / 2) cells whatever max_correction_bits "
                       "says: only corrections unique by construction. Default False.")
        .def_readwrite("sub_pixel_pose", &Settings::subPixelPose,
                       "Solve the pose from the refined sub-pixel corners instead of the "
                       "truncated integer ones. Default False.")
        .def_readwrite("solve_pnp_method", &Settings::solvePnPMethod,
                       "The pose solver: cv2.SOLVEPNP_ITERATIVE (0, the default), "
                       "cv2.SOLVEPNP_IPPE (6) or cv2.SOLVEPNP_SQPNP (8).")
        .def("__repr__", [](const Settings& s) {
            // The values are read through the Python object so that each is printed by Python's
            // own repr: True rather than 1, None for an unset optional.
            py::object self = py::cast(s);
            std::string text = "Settings(";
            bool first = true;
            // Gives text in the form of a call with keywords, beginning with fixed_threshold, the
            // first field registered: Settings(fixed_threshold=True, and so on for the rest. The
            // flag first leaves out the comma before the first entry.
            for (const std::string& field : settingsFields()) {
                text += (first ? "" : ", ") + field + "=" +
                        std::string(py::repr(self.attr(field.c_str())));
                first = false;
            }
            return text + ")";
        });
}

}  // namespace VelmoraPython
