/*
 * Runs one velmora-marker command: it prints markers or a ChArUco board, checks a set of designs
 * or suggests new ones. runMarkerTool picks the mode's function and turns any standard exception
 * into one line on the error stream and exit code 2, so the helpers simply throw. Printing and
 * checking both get their designs from loadDesigns, which applies the optional selection. Printing
 * renders all pages in memory and compares every target with the input file before it writes
 * anything.
 */
#include "MarkerTool.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "DesignSuggest.h"
#include "MarkerPrinter.h"
#include "MarkerReports.h"
#include "designs/DefaultDesigns.h"
#include "designs/DesignsFile.h"
#include "detection/DesignCheck.h"
#include "detection/MarkerFamilies.h"
#include "tools/common/CharucoBoard.h"

namespace VelmoraTools {

using OpenCVVelmora::MarkerDesign;
namespace fs = std::filesystem;

namespace {

// A failure the tool reports as its one line on stderr.
class ToolError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Lists the designs file that print reads, so that an output can be compared with it. A marker
// family comes from no file and gives an empty list.
std::vector<fs::path> inputFiles(const MarkerOptions& options) {
    if (options.mode == MarkerOptions::Mode::Suggest || options.family) return {};
    if (options.designsFile) return {fs::path(*options.designsFile)};
    return {VelmoraDesigns::bundledDesignsFile()};
}

// "0-23", "1,5,9-12": positions below `count`, in the order given.
std::vector<int> parseIds(const std::string& text, std::size_t count) {
    // Only builds the error; the callers throw it, so every message starts with the full option
    // text.
    const auto bad = [&](const std::string& why) {
        return ToolError("--ids " + text + ": " + why);
    };
    const auto number = [&](const std::string& part) {
        // At most nine digits are accepted, so std::stol cannot overflow even where long has 32
        // bits. The digit test also refuses signs and spaces.
        if (part.empty() || part.size() > 9 ||
            !std::all_of(part.begin(), part.end(), [](unsigned char c) { return std::isdigit(c); }))
            throw bad("'" + part + "' is not a number or a range like 0-23");
        const long value = std::stol(part);
        // Every position is checked here, which both lets loadDesigns index without a test and
        // limits how far a range can expand.
        if (static_cast<std::size_t>(value) >= count) {
            throw bad(part + " is out of range: the list has " + std::to_string(count) +
                      " designs (0 to " + std::to_string(count) + " - 1)");
        }
        return static_cast<int>(value);
    };
    std::vector<int> ids;
    std::size_t start = 0;
    // The comparison includes the end of the text, so an empty text or a trailing comma yields one
    // empty item, which number refuses: "1," is an error.
    while (start <= text.size()) {
        std::size_t end = text.find(',', start);
        if (end == std::string::npos) end = text.size();
        const std::string item = text.substr(start, end - start);
        const std::size_t dash = item.find('-');
        // Without a dash the position is npos and substr takes the whole item. "9-12" splits into
        // 9 and 12 and adds four positions; "1-2-3" fails because "2-3" is not a number.
        const int first = number(item.substr(0, dash));
        const int last = dash == std::string::npos ? first : number(item.substr(dash + 1));
        if (last < first) throw bad("the range " + item + " runs backwards");
        // Repeated positions are kept, so "1,1" selects the same design twice.
        for (int id = first; id <= last; ++id) ids.push_back(id);
        // After the last item this is one past the text's length, which ends the loop.
        start = end + 1;
    }
    return ids;
}

// The designs to work on, with the number each is known by (its position in the full list).
struct SelectedDesigns {
    // The two lists run in parallel: numbers[i] belongs to designs[i].
    std::vector<MarkerDesign> designs;
    std::vector<int> numbers;
};

// Loads the full list from the family, the given file or the defaults, in that order of
// preference, then narrows it down. A family wins over a designs file if both are set.
SelectedDesigns loadDesigns(const MarkerOptions& options) {
    std::vector<MarkerDesign> all;
    if (options.family) {
        try {
            all = OpenCVVelmora::familyDesigns(*options.family);
        } catch (const std::invalid_argument& e) {
            throw ToolError(e.what());
        }
    } else {
        all = options.designsFile ? VelmoraDesigns::readDesignsFile(*options.designsFile)
                                  : VelmoraDesigns::defaultDesigns();
    }
    SelectedDesigns selected;
    if (!options.ids) {
        selected.designs = std::move(all);
        // With no selection, a design's number is simply its position.
        for (std::size_t i = 0; i < selected.designs.size(); ++i) {
            selected.numbers.push_back(static_cast<int>(i));
        }
        return selected;
    }
    selected.numbers = parseIds(*options.ids, all.size());
    // Follows the order the user gave: "5,1" puts design 5 first, and it keeps the number 5 in its
    // caption.
    for (const int id : selected.numbers) selected.designs.push_back(all[id]);
    return selected;
}

// Refuses an output that is one of the inputs, before anything is written.
void checkNotAnInput(const fs::path& output, const std::vector<fs::path>& inputs) {
    for (const fs::path& input : inputs) {
        std::error_code error;
        // Compares the files themselves and not their names, so a link or another spelling of the
        // path is caught too. The error_code form returns false instead of throwing when the
        // output does not exist yet, which is the usual case.
        if (fs::equivalent(output, input, error)) {
            throw ToolError(output.string() + " is the input designs file " + input.string() +
                            "; choose another --out");
        }
    }
}

void writeFile(const fs::path& path, const std::string& bytes) {
    // Replaces any existing file. Binary mode keeps the bytes as they are on platforms that would
    // otherwise translate line ends.
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (file) file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing writes out what is still buffered, so a full disk may only show here; the stream is
    // therefore tested again afterwards.
    if (file) file.close();
    if (!file) throw ToolError("cannot write " + path.string());
}

// Chooses the format by extension, ignoring case, so "TAGS.PDF" is accepted.
PrintFormat formatOf(const fs::path& out) {
    std::string ext = out.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (ext == ".pdf") return PrintFormat::Pdf;
    if (ext == ".svg") return PrintFormat::Svg;
    if (ext == ".png") return PrintFormat::Png;
    throw ToolError(out.string() + ": the output must end in .pdf, .svg or .png");
}

// FILE for a single page; FILE-1.ext, FILE-2.ext, ... for several.
std::vector<fs::path> pageFiles(const fs::path& out, std::size_t count) {
    if (count == 1) return {out};
    std::vector<fs::path> files;
    for (std::size_t i = 0; i < count; ++i) {
        fs::path file = out;
        // Changes only the last part of the path: "out/tags.svg" with two pages becomes
        // "out/tags-1.svg" and "out/tags-2.svg".
        file.replace_filename(out.stem().string() + "-" + std::to_string(i + 1) +
                              out.extension().string());
        files.push_back(file);
    }
    return files;
}

// The output format, resolution and paper asked for.
PrintSettings pageSettings(const MarkerOptions& options) {
    PrintSettings settings;
    // Dereferenced without a test, so outFile must be set before this is called.
    settings.format = formatOf(*options.outFile);
    settings.dpi = options.dpi;
    // Any page name other than "letter" selects A4.
    settings.layout.paper = options.page == "letter" ? paperLetter() : paperA4();
    return settings;
}

int print(const MarkerOptions& options, std::ostream& out) {
    const fs::path target = *options.outFile;
    PrintSettings settings = pageSettings(options);
    settings.layout.sideMm = options.sizeMm;
    settings.layout.quietZoneCells = options.quietZoneCells;
    settings.layout.sheet = options.sheet;
    const SelectedDesigns selected = loadDesigns(options);
    const std::vector<MarkerDesign>& designs = selected.designs;
    // Makes the captions show positions in the full list even when only some designs are printed.
    settings.designNumbers = selected.numbers;
    if (designs.empty()) throw ToolError("the designs list is empty: nothing to print");
    // Catches a clash before the work of rendering. The final names are not known yet, so they get
    // their own check below.
    checkNotAnInput(target, inputFiles(options));

    const std::vector<std::string> files = printMarkers(designs, settings);
    const std::vector<fs::path> paths = pageFiles(target, files.size());
    // Several pages get numbered names, and one of those could be the input file even though the
    // target is not. All names are checked before the first write, so a clash leaves no partial
    // set behind.
    for (const fs::path& path : paths) checkNotAnInput(path, inputFiles(options));
    for (std::size_t i = 0; i < files.size(); ++i) {
        writeFile(paths[i], files[i]);
        out << "wrote " << paths[i].string() << "\n";
    }
    out << designs.size() << " marker(s), printed side " << options.sizeMm
        << " mm (outer edge of the black ring)\n";
    return 0;
}

int printBoard(const MarkerOptions& options, std::ostream& out) {
    const fs::path target = *options.outFile;
    const PrintSettings settings = pageSettings(options);
    CharucoBoardSpec spec;
    spec.squaresX = options.squaresX;
    spec.squaresY = options.squaresY;
    // The options are in millimetres and the board lengths in metres: 30 mm becomes 0.03.
    spec.squareLength = options.squareMm / 1000;
    spec.markerLength = options.markerMm / 1000;
    spec.dictionary = options.dictionary;
    // At least the page's own resolution, so that a PNG gets one board pixel per page pixel.
    const int pixelsPerSquare =
        std::max(100, static_cast<int>(std::lround(options.squareMm / 25.4 * options.dpi)));
    cv::Mat picture;
    try {
        // At 300 dpi a 30 mm square gets 354 pixels; at 50 dpi it would get only 59 and is raised
        // to 100. A board that is refused is reported as a tool error.
        picture = drawCharucoBoard(spec, pixelsPerSquare);
    } catch (const std::invalid_argument& e) {
        throw ToolError(e.what());
    }
    // The printed size follows from the squares alone: 5 x 7 squares of 30 mm make 150 x 210 mm.
    const double widthMm = options.squaresX * options.squareMm;
    const double heightMm = options.squaresY * options.squareMm;
    std::ostringstream header;
    header << "ChArUco board " << options.squaresX << " x " << options.squaresY << " squares of "
           << options.squareMm << " mm, markers " << options.markerMm << " mm, "
           << options.dictionary << ". Print at 100 % scale and check with a ruler.";
    const auto files = printCharucoBoard(picture, widthMm, heightMm, header.str(), settings);
    // The board always fills exactly one page, so there is one file and no numbering.
    writeFile(target, files.front());
    // Repeats the board's measures as calibration arguments, with lengths in metres, so that they
    // match the printed sheet.
    out << "wrote " << target.string() << "\n"
        << "calibrate with: velmora-calibrate --squares-x " << options.squaresX << " --squares-y "
        << options.squaresY << " --square-length " << options.squareMm / 1000 << " --marker-length "
        << options.markerMm / 1000 << " --dictionary " << options.dictionary
        << " --out camera.yml PICTURES...\n";
    return 0;
}

int check(const MarkerOptions& options, std::ostream& out) {
    const auto designs = loadDesigns(options).designs;
    const OpenCVVelmora::DesignCheckResult result = OpenCVVelmora::checkDesignSet(designs);
    if (options.json)
        writeCheckJson(out, designs, result);
    else
        writeCheckText(out, designs, result);
    // Exit code 1 means the check ran and found problems, as opposed to 2 for a run that failed.
    return result.ok() ? 0 : 1;
}

int suggest(const MarkerOptions& options, std::ostream& out) {
    // The whole text is built before the output file is opened, so a failure while suggesting
    // leaves an existing file untouched.
    const auto designs = suggestDesigns(options.suggestCount, options.gridSize, options.seed);
    const std::string text = VelmoraDesigns::formatDesignsFile(designs);
    if (options.outFile) {
        writeFile(*options.outFile, text);
    } else {
        out << text;
    }
    return 0;
}

}  // namespace

// Returns 0 on success, 1 when a check found problems and 2 after an exception.
int runMarkerTool(const MarkerOptions& options, std::ostream& out, std::ostream& err) {
    try {
        switch (options.mode) {
            case MarkerOptions::Mode::Print:
                return print(options, out);
            case MarkerOptions::Mode::Check:
                return check(options, out);
            case MarkerOptions::Mode::Suggest:
                return suggest(options, out);
            case MarkerOptions::Mode::Charuco:
                return printBoard(options, out);
        }
    } catch (const std::exception& e) {
        err << "velmora-marker: " << e.what() << "\n";
    }
    // Reached once an exception has been reported; each of the four modes returns from inside the
    // switch.
    return 2;
}

// Both streams come from the caller, so the output can be collected instead of going to the
// terminal.
int runMarkerCommandLine(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
    return runParsed(parseMarkerCommandLine(argc, argv), out, err, runMarkerTool);
}

}  // namespace VelmoraTools
