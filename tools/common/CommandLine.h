#pragma once
// What the tools' command lines share: the outcome when there is nothing to run, and parsing
// with CLI11 into that outcome.
#include <optional>
#include <ostream>
#include <string>
#include <variant>

namespace CLI {
class App;
}

namespace VelmoraTools {

// Help (for stdout, exit 0) or a bad argument (one line for stderr, exit 2).
struct CommandExit {
    std::string text;
    int exitCode = 0;
};

// `text` on one line: newlines become spaces, trailing spaces go.
std::string oneLine(std::string text);

// Parses argv into `app`. Returns nothing when the tool should run; else the help text (exit 0)
// or "TOOL: problem (see --help)" (exit 2).
std::optional<CommandExit> parseOrExit(CLI::App& app, int argc, const char* const* argv,
                                       const std::string& tool);

// What a tool's main does with its parsed command line: the help on `out` (exit 0), a bad
// argument as one line on `err` (exit 2), or else `run(options, out, err)`'s exit code.
template <class Options, class Run>
int runParsed(const std::variant<Options, CommandExit>& parsed, std::ostream& out,
              std::ostream& err, Run&& run) {
    if (const auto* exit = std::get_if<CommandExit>(&parsed)) {
        (exit->exitCode == 0 ? out : err) << exit->text << '\n';
        return exit->exitCode;
    }
    return run(std::get<Options>(parsed), out, err);
}

}  // namespace VelmoraTools
