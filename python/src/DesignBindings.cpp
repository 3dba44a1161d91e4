/*
 * Converts marker designs between Python and C++ and registers the Python functions and classes
 * built on them. Designs coming in pass through designFromPython, which checks them and produces a
 * MarkerDesign; designs going out pass through designToArray and become new NumPy bool arrays. The
 * bound functions are thin: they convert, call the C++ library and convert the result. Failures
 * are thrown as C++ exceptions, which pybind11 turns into Python ones, std::invalid_argument into
 * ValueError and std::out_of_range into IndexError.
 */
#include "DesignBindings.h"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "designs/DesignsFile.h"
#include "detection/BuiltInDesign.h"
#include "detection/DesignCheck.h"
#include "detection/MarkerFamilies.h"
#include "detection/MarkerImage.h"

namespace py = pybind11;

namespace VelmoraPython {

using OpenCVVelmora::MarkerDesign;

namespace {

// Shared prefix of the error messages; the index is the position in the caller's list, counted
// from 0.
std::string where(std::size_t index) { return "marker design " + std::to_string(index); }

// Checks a design whose fields Python may have changed since it was built. Data beyond the needed
// cells is kept, not cut off.
MarkerDesign checkedDesign(MarkerDesign design, std::size_t index) {
    // Tested before the multiplication below, where a negative size would turn into a huge
    // unsigned number.
    if (design.gridSize < 1)
        throw std::invalid_argument(where(index) + ": grid_size " +
                                    std::to_string(design.gridSize) + " is below 1");
    // The product is computed in std::size_t rather than int. A grid size of 5 needs 25 cells, so
    // 24 entries throw and 30 pass.
    const std::size_t cells = static_cast<std::size_t>(design.gridSize) * design.gridSize;
    if (design.data.size() < cells)
        throw std::out_of_range(where(index) + ": data holds " +
                                std::to_string(design.data.size()) + " cells, grid_size " +
                                std::to_string(design.gridSize) + " needs " +
                                std::to_string(cells));
    return design;
}

// Builds a design from anything NumPy can read as a square array of whole numbers or bools, nested
// lists included. The checks go from type to shape to cell values, so the message names the first
// thing that is wrong.
MarkerDesign designFromArray(const py::handle& object, std::size_t index) {
    // Null, with the error cleared, for anything NumPy cannot turn into an array.
    const py::array array = py::array::ensure(object);
    // The 'O' stands in when there is no array, whose dtype could not be read.
    const char kind = array ? array.dtype().kind() : 'O';
    // Kinds b, i and u are bool, signed and unsigned integers. Floats are refused even if they are
    // 0.0 and 1.0, and so is an empty list, which NumPy makes a float array.
    if (!array || (kind != 'b' && kind != 'i' && kind != 'u'))
        throw std::invalid_argument(where(index) +
                                    ": expected a square 2-D array of bools (True = black cell) "
                                    "or a velmora.MarkerDesign");
    // The number of dimensions is tested first because shape(1) throws on an array with fewer than
    // two. The message has the same guard: a 5 x 6 array reports "2 dimensions of 5 x 6", a flat
    // one only "1 dimensions".
    if (array.ndim() != 2 || array.shape(0) != array.shape(1) || array.shape(0) < 1)
        throw std::invalid_argument(where(index) + ": expected a square 2-D array, got " +
                                    std::to_string(array.ndim()) + " dimensions" +
                                    (array.ndim() == 2 ? " of " + std::to_string(array.shape(0)) +
                                                             " x " + std::to_string(array.shape(1))
                                                       : std::string()));
    // Makes the cells contiguous and row-major, so that the flat loop below also reads transposed
    // or sliced arrays in the right order. An unsigned value too large for int64 becomes negative
    // and is still refused by the 0 or 1 test.
    const auto cells =
        py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>::ensure(array);
    if (!cells) throw py::error_already_set();
    MarkerDesign design;
    design.gridSize = static_cast<int>(array.shape(0));
    design.data.assign(static_cast<std::size_t>(cells.size()), false);
    const std::int64_t* values = cells.data();
    for (py::ssize_t i = 0; i < cells.size(); ++i) {
        // The cell number in the message is the flat one: in a 5 x 5 grid, cell 7 is row 1, column
        // 2.
        if (values[i] != 0 && values[i] != 1)
            throw std::invalid_argument(where(index) + ": cell " + std::to_string(i) + " is " +
                                        std::to_string(values[i]) + ", not 0 or 1");
        design.data[static_cast<std::size_t>(i)] = values[i] == 1;
    }
    return design;
}

}  // namespace

MarkerDesign designFromPython(const py::handle& design, std::size_t index) {
    // The cast copies the object, so later changes to it in Python do not reach the C++ design.
    if (py::isinstance<MarkerDesign>(design))
        return checkedDesign(design.cast<MarkerDesign>(), index);
    return designFromArray(design, index);
}

std::vector<MarkerDesign> designsFromPython(const py::handle& designs) {
    // A string is iterable too and has to be excluded by name; otherwise its characters would be
    // reported as bad designs.
    if (!py::isinstance<py::iterable>(designs) || py::isinstance<py::str>(designs))
        throw std::invalid_argument("designs: expected a list of designs");
    std::vector<MarkerDesign> result;
    // result.size() is read before the push, so it equals the item's position. A single 2-D array
    // passed without a list is iterated by rows, and row 0 fails with "got 1 dimensions"; an empty
    // list gives an empty result.
    for (const py::handle item : designs) result.push_back(designFromPython(item, result.size()));
    return result;
}

// Reads grid_size * grid_size cells without checking the length, so the data must hold at least
// that many. The to_array method calls checkedDesign first for this reason.
py::array designToArray(const MarkerDesign& design) {
    const auto g = static_cast<py::ssize_t>(design.gridSize);
    py::array_t<bool> cells({g, g});
    bool* out = cells.mutable_data();
    // std::vector<bool> packs its entries as bits, so they are copied one at a time. The new array
    // is row-major like the data, and one index serves both.
    for (py::ssize_t i = 0; i < g * g; ++i) out[i] = design.data[static_cast<std::size_t>(i)];
    return cells;
}

std::string existingFile(const py::handle& path, const char* what) {
    // os.fspath accepts str and path objects and raises TypeError for other types such as numbers;
    // that error passes through to the caller.
    const std::string text = py::str(py::module_::import("os").attr("fspath")(path));
    std::error_code error;
    // With an error_code, a lookup that fails makes exists() return false instead of throwing a
    // filesystem exception, and the caller gets the same Python error as for a missing path.
    if (!std::filesystem::exists(text, error)) {
        const std::string message = std::string(what) + " '" + text + "': no such file";
        // The Python error has to be set before error_already_set is thrown, since that exception
        // picks up the pending error.
        PyErr_SetString(PyExc_FileNotFoundError, message.c_str());
        throw py::error_already_set();
    }
    return text;
}

void bindDesigns(py::module_& m) {
    py::register_exception<VelmoraDesigns::DesignsFileError>(m, "DesignsFileError",
                                                             PyExc_ValueError);

    // The data property is converted by pybind11/stl.h, so reading it in Python gives a new list.
    // Writing design.data[0] = True changes only that list; to change the design, assign a whole
    // list to data.
    py::class_<MarkerDesign>(m, "MarkerDesign", R"doc(
One configured marker pattern: the data cells inside the one-cell black border ring.

``data`` is row-major: entry ``r * grid_size + c`` is the cell in row ``r`` (0 = top) and
column ``c`` (0 = left); True = black cell, False = white. It must hold at least
``grid_size * grid_size`` entries (extra entries are ignored); a shorter list raises IndexError
where the design is used. Wherever a design is taken, a square 2-D bool array serves as well.
)doc")
        .def(py::init([](int gridSize, std::optional<std::vector<bool>> data) {
                 MarkerDesign d;
                 d.gridSize = gridSize;
                 // Lengths are not checked here but where the design is used, as the fields stay
                 // writable. std::max keeps a negative size from becoming a huge allocation: a
                 // grid size of -1 gives no cells, and 5 gives 25 white ones.
                 d.data =
                     data ? *data
                          : std::vector<bool>(static_cast<std::size_t>(std::max(gridSize, 0)) *
                                                  static_cast<std::size_t>(std::max(gridSize, 0)),
                                              false);
                 return d;
             }),
             py::arg("grid_size") = 5, py::arg("data") = py::none(),
             "A design of ``grid_size`` cells per side; ``data`` defaults to all white.")
        .def_readwrite("grid_size", &MarkerDesign::gridSize,
                       "Data cells per side (the border ring is not counted).")
        .def_readwrite("data", &MarkerDesign::data, "The data cells, row-major, True = black.")
        .def(
            "to_array", [](const MarkerDesign& d) { return designToArray(checkedDesign(d, 0)); },
            "The cells as a grid_size x grid_size bool array (True = black).")
        .def("__repr__", [](const MarkerDesign& d) {
            // Prints the number of entries stored, not grid_size squared, so data of the wrong
            // length shows up in the text.
            return "MarkerDesign(grid_size=" + std::to_string(d.gridSize) + ", " +
                   std::to_string(d.data.size()) + " cells)";
        });

    m.def(
        "design_id",
        [](const py::handle& design) {
            // A single design has no list position, so its error messages say "marker design 0".
            return OpenCVVelmora::designId(designFromPython(design, 0));
        },
        py::arg("design"), R"doc(
The id the detector reports for a marker of ``design``: each row's value starts at the row
index, takes one bit per cell (1 = white; the first cell shares bit 0 with the row index), and
the row values are XOR-ed. Different designs can share an id; ``Marker.design`` says which
design matched.
)doc");

    m.def(
        "built_in_design", [] { return designToArray(OpenCVVelmora::builtInDesign()); }, R"doc(
The built-in design (id 89) as a new 5 x 5 bool array (True = black cell): the one design a
Detector looks for when given neither designs nor a family.
)doc");

    // This class and the two checker classes after it have no constructor and no writable field:
    // Python gets them from check_designs and can only read them.
    py::class_<OpenCVVelmora::DesignVerdict>(m, "DesignVerdict",
                                             "What the checker found about one design.")
        .def_readonly("index", &OpenCVVelmora::DesignVerdict::index,
                      "Position in the checked list, from 0.")
        .def_readonly("grid_size", &OpenCVVelmora::DesignVerdict::gridSize)
        .def_readonly("id", &OpenCVVelmora::DesignVerdict::id)
        .def_readonly("quarter_turn_symmetric", &OpenCVVelmora::DesignVerdict::quarterTurnSymmetric,
                      "Equal to itself after a quarter turn (then also after a half turn).")
        .def_readonly("half_turn_symmetric", &OpenCVVelmora::DesignVerdict::halfTurnSymmetric,
                      "Equal to itself after a half turn.")
        .def_readonly("all_white", &OpenCVVelmora::DesignVerdict::allWhite)
        .def_readonly("all_black", &OpenCVVelmora::DesignVerdict::allBlack)
        .def_property_readonly("symmetric", &OpenCVVelmora::DesignVerdict::symmetric,
                               "Looks the same after a turn: it has no defined orientation.");

    py::class_<OpenCVVelmora::PairVerdict>(m, "PairVerdict",
                                           "What the checker found about one pair of designs.")
        .def_readonly("first", &OpenCVVelmora::PairVerdict::first)
        .def_readonly("second", &OpenCVVelmora::PairVerdict::second)
        .def_readonly("shared_id", &OpenCVVelmora::PairVerdict::sharedId)
        .def_readonly("comparable", &OpenCVVelmora::PairVerdict::comparable,
                      "Same grid size; otherwise the fields below are None.")
        .def_readonly("equal_after_quarter_turns",
                      &OpenCVVelmora::PairVerdict::equalAfterQuarterTurns,
                      "Clockwise quarter turns of `second` that make it equal `first` (lowest), "
                      "or None.")
        .def_property_readonly(
            "distance",
            [](const OpenCVVelmora::PairVerdict& p) -> std::optional<int> {
                // One optional holds both the cell count and the turns, so distance and
                // closest_quarter_turns are either both set or both None.
                if (!p.distance) return std::nullopt;
                return p.distance->distance;
            },
            "Fewest differing cells over the four quarter turns of `second`, or None.")
        .def_property_readonly(
            "closest_quarter_turns",
            [](const OpenCVVelmora::PairVerdict& p) -> std::optional<int> {
                if (!p.distance) return std::nullopt;
                return p.distance->quarterTurns;
            },
            "The clockwise quarter turns of `second` at that distance (lowest), or None.");

    py::class_<OpenCVVelmora::DesignCheckResult>(m, "DesignCheck", "The design checker's findings.")
        .def_readonly("designs", &OpenCVVelmora::DesignCheckResult::designs)
        .def_readonly("pairs", &OpenCVVelmora::DesignCheckResult::pairs,
                      "Every pair, in order (0, 1), (0, 2), ..., (1, 2), ...")
        .def_readonly("problems", &OpenCVVelmora::DesignCheckResult::problems,
                      "One line per problem, each saying what to do.")
        .def_property_readonly("ok", &OpenCVVelmora::DesignCheckResult::ok, "No problem found.");

    m.def(
        "check_designs",
        [](const py::handle& designs) {
            // The whole list is converted before the checker starts, so a malformed design raises
            // with its list position and no partial findings are returned.
            return OpenCVVelmora::checkDesigns(designsFromPython(designs));
        },
        py::arg("designs"), R"doc(
Checks every design and every pair of ``designs``. A problem is: two designs with one id (their
objects would appear on each other's markers), two designs equal after a turn (one printed
marker is recognised as both), and a design that looks the same after a quarter or half turn
(including an all-white or all-black grid).
)doc");

    m.def(
        "draw_marker",
        [](const py::handle& design, int cellPixels, int quietZoneCells) {
            // Example: a 5 x 5 design with cell_pixels 10 and one quiet-zone cell is 5 + 2 + 2 = 9
            // cells wide, which is 90 pixels.
            const cv::Mat picture = OpenCVVelmora::drawMarkerImage(designFromPython(design, 0),
                                                                   cellPixels, quietZoneCells);
            // The pixels are copied into an array that Python owns, because the cv::Mat is
            // released when this function returns.
            py::array_t<std::uint8_t> out({picture.rows, picture.cols});
            // Copied by rows since a cv::Mat may have padding between its rows, while the NumPy
            // array has none. With one index, mutable_data(r) points to the start of row r.
            for (int r = 0; r < picture.rows; ++r)
                std::copy_n(picture.ptr<std::uint8_t>(r), picture.cols, out.mutable_data(r));
            return out;
        },
        py::arg("design"), py::arg("cell_pixels"), py::arg("quiet_zone_cells") = 1, R"doc(
The printable picture of ``design``: the data cells (black 0, white 255) inside a black ring one
cell wide, inside a white quiet zone of ``quiet_zone_cells`` cells. Every cell is
``cell_pixels`` x ``cell_pixels`` pixels, so the picture is a square uint8 array of side
(grid_size + 2 + 2 * quiet_zone_cells) * cell_pixels. Raises ValueError for cell_pixels < 1,
quiet_zone_cells < 0 or a side above 16384 pixels.
)doc");

    m.def(
        "read_designs",
        [](const py::handle& path) {
            // existingFile runs first, so a missing path raises FileNotFoundError before the
            // reader is called.
            const auto designs =
                VelmoraDesigns::readDesignsFile(existingFile(path, "designs file"));
            py::list out;
            for (const MarkerDesign& d : designs) out.append(designToArray(d));
            return out;
        },
        py::arg("path"), R"doc(
Reads a designs file, ``{"designs": [{"gridSize": 5, "data": [true, false, ...]}, ...]}``
(row-major, true or 1 = black cell), as a list of square bool arrays. Raises FileNotFoundError
for a missing file and DesignsFileError (a ValueError) naming the file and the problem.
)doc");

    m.def("family_names", &OpenCVVelmora::familyNames,
          "Every marker family name family_designs and Detector(family=...) know, aruco's first.");

    m.def(
        "family_designs",
        [](const std::string& name) {
            py::list out;
            // Appending in the order received is what keeps the list index equal to the library's
            // marker id.
            for (const MarkerDesign& d : OpenCVVelmora::familyDesigns(name))
                out.append(designToArray(d));
            return out;
        },
        py::arg("name"), R"doc(
The designs of family ``name`` (for example "aruco:DICT_6X6_250"), read at run time from the
library that defines it, as square bool arrays (True = black cell); list index = the library's
marker id. Raises ValueError naming an unknown family.
)doc");

    m.def(
        "format_designs",
        [](const py::handle& designs) {
            // The designs pass the same checks as elsewhere, so a bad one raises before any text
            // is made.
            return VelmoraDesigns::formatDesignsFile(designsFromPython(designs));
        },
        py::arg("designs"),
        "The text of a designs file holding ``designs``, one grid row per line; "
        "``write_designs`` writes it to a file.");
}

}  // namespace VelmoraPython
