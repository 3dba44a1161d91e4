#pragma once
// What the tools' command lines share: the outcome when there is nothing to run, and parsing
// with CLI11 into that outcome.
#include <optional>
#include <string>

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

}  // namespace VelmoraTools
