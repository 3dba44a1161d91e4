/*
 * Turns the velmora-marker command line into MarkerOptions, or into a message and exit code. CLI11
 * checks single values and the pairs of options that exclude each other; the code after the parse
 * then refuses combinations that depend on the mode. Those checks ask whether an option was given,
 * not what its value is, so stating a default explicitly counts as using the option. No designs
 * file is read and no output is opened here.
 */
#include "MarkerOptions.h"

#include <algorithm>

#include <CLI/CLI.hpp>

namespace VelmoraTools {

namespace {

constexpr const char* kDescription =
    "Prints marker designs at a known size (PDF, SVG or PNG, chosen by the --out extension),\n"
    "checks a set of designs for conflicts, or suggests a conflict-free set.\n";

// The defaults, mode rules and exit codes in this text are typed by hand, so a change to the
// options below has to be repeated here.
constexpr const char* kFooter =
    "Print: velmora-marker [--designs FILE | --builtin | --family NAME] [--ids LIST]\n"
    "  --out FILE.pdf|.svg|.png [--size-mm S]\n"
    "  [--page a4|letter] [--sheet] [--dpi D] [--quiet-zone CELLS]\n"
    "  The outer edge of every marker's black ring is S mm on paper (the pose's unit), stated on\n"
    "  each page. One marker per page, or as many as fit with --sheet. A PDF holds every page;\n"
    "  SVG and PNG write one file per page (FILE-1.png, FILE-2.png, ... when there are several).\n"
    "  Captions give the detector's id and the design's position in the list (from 0).\n"
    "Check: velmora-marker --check [--designs FILE | --builtin | --family NAME] [--ids LIST]\n"
    "  [--json]\n"
    "  Reports shared ids, designs equal after a turn, the smallest Hamming distance over the\n"
    "  four rotations of every pair, and designs that look the same after a quarter or half turn.\n"
    "  Exit 1 when there is such a problem, 0 when there is none.\n"
    "ChArUco board: velmora-marker --charuco --out FILE.pdf|.svg|.png [--squares-x 5]\n"
    "  [--squares-y 7] [--square-mm 30] [--marker-mm 15] [--dictionary aruco:DICT_4X4_50]\n"
    "  [--page a4|letter] [--dpi D]\n"
    "  One page with the board at exactly that size, to calibrate a camera with\n"
    "  velmora-calibrate (give it the same squares, lengths in metres and dictionary).\n"
    "Suggest: velmora-marker --suggest N --grid G [--seed S] [--out FILE]\n"
    "  Writes N designs of grid G with distinct ids and no symmetry as a designs file (stdout\n"
    "  without --out). The same seed gives the same designs. A G x G grid has 2^G ids.\n"
    "\n"
    "--builtin (the default): the application's designs, the built-in 5 x 5 design (id 89) and\n"
    "  the bundled designs file. --designs FILE: {\"designs\": [{\"gridSize\": 5, \"data\": "
    "[...]}]}.\n"
    "--family NAME: a ready-made family read from its library, e.g. aruco:DICT_6X6_250,\n"
    "  aruco:DICT_ARUCO_ORIGINAL or apriltag:tag36h11 (--help of velmora-detect lists them);\n"
    "  the caption's design number is then the family's own marker id.\n"
    "--ids LIST: only these designs, by position in the list (a family's marker ids), e.g.\n"
    "  0-23 or 1,5,9-12.\n"
    "Exit codes: 0 done; 1 the check found a problem; 2 a bad argument, an unreadable designs\n"
    "file, a marker that does not fit the page or an output that cannot be written (one line on\n"
    "stderr). An input file is never overwritten.";

// Reports a combination the parser itself accepts, with exit code 2 and a pointer to --help.
MarkerCommandExit badArgument(const std::string& text) {
    return MarkerCommandExit{"velmora-marker: " + text + " (see --help)", 2};
}

}  // namespace

// Returns the options only if the parse and the checks that apply to the mode pass; the first
// failure ends it, so at most one problem is reported.
std::variant<MarkerOptions, MarkerCommandExit> parseMarkerCommandLine(int argc,
                                                                      const char* const* argv) {
    MarkerOptions options;
    std::string designs;
    std::string out;
    CLI::App app(kDescription, "velmora-marker");
    app.footer(kFooter);
    // The option pointers are kept because they tell after the parse whether the user gave the
    // option; an empty string could not tell that apart from an empty argument.
    auto* designsOption =
        app.add_option("--designs", designs, "JSON file of marker designs")->type_name("FILE");
    bool builtin = false;
    bool check = false;
    auto* builtinOption =
        app.add_flag("--builtin", builtin, "the application's default designs (the default)");
    // CLI11 applies an exclusion in both directions, so declaring it on one of the two options is
    // enough.
    designsOption->excludes(builtinOption);
    std::string family;
    std::string ids;
    auto* familyOption =
        app.add_option("--family", family, "marker family, e.g. aruco:DICT_6X6_250")
            ->type_name("NAME")
            ->excludes(designsOption)
            ->excludes(builtinOption);
    auto* idsOption =
        app.add_option("--ids", ids, "designs to use by position, e.g. 0-23")->type_name("LIST");
    auto* outOption = app.add_option("--out", out, "output file")->type_name("FILE");
    // The order matters: the ChArUco check below picks --size-mm, --sheet and --quiet-zone by the
    // indexes 0, 3 and 4. Append new options at the end, or adjust those indexes.
    const CLI::Option* printOptions[] = {
        app.add_option("--size-mm", options.sizeMm,
                       "printed side of the black ring, mm (default 50)")
            ->check(CLI::PositiveNumber),
        app.add_option("--dpi", options.dpi, "PNG resolution (default 300)")
            ->check(CLI::Range(50.0, 600.0)),
        app.add_option("--page", options.page, "paper size (default a4)")
            ->check(CLI::IsMember({"a4", "letter"}, CLI::ignore_case)),
        app.add_flag("--sheet", options.sheet, "several markers per page"),
        app.add_option("--quiet-zone", options.quietZoneCells,
                       "white cells around the ring (default 1)")
            ->check(CLI::Range(1, 10)),
    };
    auto* checkOption =
        app.add_flag("--check", check, "check the designs instead of printing them");
    app.add_flag("--json", options.json, "check results as JSON");
    auto* suggestOption =
        app.add_option("--suggest", options.suggestCount, "suggest N designs")->type_name("N");
    auto* gridOption = app.add_option("--grid", options.gridSize, "grid size of suggested designs")
                           ->type_name("G");
    auto* seedOption = app.add_option("--seed", options.seed, "seed of the suggestion search");
    checkOption->excludes(suggestOption);
    bool charuco = false;
    auto* charucoOption = app.add_flag("--charuco", charuco, "print a ChArUco calibration board");
    // Grouped so that one loop can refuse them outside --charuco; unlike printOptions, this array
    // is not used by index.
    const CLI::Option* boardOptions[] = {
        app.add_option("--squares-x", options.squaresX, "board squares across (default 5)"),
        app.add_option("--squares-y", options.squaresY, "board squares down (default 7)"),
        app.add_option("--square-mm", options.squareMm, "board square side, mm (default 30)"),
        app.add_option("--marker-mm", options.markerMm, "board marker side, mm (default 15)"),
        app.add_option("--dictionary", options.dictionary,
                       "board markers' aruco dictionary (default aruco:DICT_4X4_50)"),
    };
    // Together with the exclusion between --check and --suggest, this leaves at most one mode
    // option on a valid command line.
    charucoOption->excludes(checkOption)->excludes(suggestOption);
    // Has to run before anything reads the options: the bound variables and the "was given" state
    // are filled by the parse. A returned exit is passed on to the caller unchanged.
    if (auto exit = parseOrExit(app, argc, argv, "velmora-marker")) return *exit;
    // The --page check ignores case but leaves the text as typed, so "A4" or "Letter" gets this
    // far; afterwards the value is exactly "a4" or "letter". The unsigned char parameter keeps
    // tolower away from negative values.
    std::transform(options.page.begin(), options.page.end(), options.page.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // Copied only when given, so the members otherwise keep their initial state. --builtin copies
    // nothing, as it asks for the default.
    if (*designsOption) options.designsFile = designs;
    if (*familyOption) options.family = family;
    if (*idsOption) options.ids = ids;
    if (*outOption) options.outFile = out;
    // The order of these three lines does not matter, since the parser lets at most one of the
    // options through.
    if (*checkOption) options.mode = MarkerOptions::Mode::Check;
    if (*suggestOption) options.mode = MarkerOptions::Mode::Suggest;
    if (*charucoOption) options.mode = MarkerOptions::Mode::Charuco;
    // A board option without --charuco is an error rather than silently ignored: --squares-x 6
    // alone gives "--squares-x goes with --charuco".
    for (const CLI::Option* option : boardOptions) {
        if (*option && !*charucoOption)
            return badArgument(option->get_name() + " goes with --charuco");
    }
    // Handled first and left early, because a board may use --dpi and --page, which the loop over
    // printOptions further down refuses for every mode but printing.
    if (*charucoOption) {
        if (*designsOption || *builtinOption || *familyOption || *idsOption) {
            return badArgument("--charuco prints a board and reads no designs");
        }
        if (*printOptions[0] || *printOptions[3] || *printOptions[4]) {
            return badArgument("--size-mm, --sheet and --quiet-zone do not go with --charuco");
        }
        if (!*outOption) return badArgument("--charuco needs --out FILE (.pdf, .svg or .png)");
        return options;
    }

    if (options.mode == MarkerOptions::Mode::Suggest) {
        // The grid has to be stated, while --seed may be left out; outside this mode both are
        // refused.
        if (!*gridOption) return badArgument("--suggest needs --grid G");
        if (*designsOption || *builtinOption || *familyOption || *idsOption) {
            return badArgument("--suggest makes new designs and reads none");
        }
    } else {
        if (*gridOption || *seedOption) return badArgument("--grid and --seed go with --suggest");
    }
    if (options.mode != MarkerOptions::Mode::Print) {
        // Checking and suggesting lay out no page. --check --dpi 300 is refused although 300 is
        // the default, because the option was given.
        for (const CLI::Option* option : printOptions) {
            if (*option) return badArgument(option->get_name() + " goes with printing");
        }
    }
    if (options.json && options.mode != MarkerOptions::Mode::Check) {
        return badArgument("--json goes with --check");
    }
    if (options.mode == MarkerOptions::Mode::Check && *outOption) {
        return badArgument("--check writes its report to stdout; --out is not used");
    }
    // Only the presence of --out is tested here, not its extension. Suggest mode passes without
    // it, since its designs can go to stdout.
    if (options.mode == MarkerOptions::Mode::Print && !*outOption) {
        return badArgument("printing needs --out FILE (.pdf, .svg or .png)");
    }
    return options;
}

}  // namespace VelmoraTools
