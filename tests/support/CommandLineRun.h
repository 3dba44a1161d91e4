#pragma once

// Runs a tool's command line in the test's own process, through the same entry its main calls,
// so a test reaches the tool's internals (and its sanitiser and coverage) without a child.

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "ProcessRun.h"

namespace VelmoraTest {

/// A tool's entry as its main calls it: argc/argv, then stdout and stderr.
using CommandLineEntry =
    std::function<int(int argc, const char* const* argv, std::ostream& out, std::ostream& err)>;

/// Calls `entry` with `program` as argv[0] followed by `arguments` (each one argument), and
/// returns its exit code and what it wrote to each stream.
ProcessResult runCommandLine(const CommandLineEntry& entry, const std::string& program,
                             const std::vector<std::string>& arguments);

}  // namespace VelmoraTest
