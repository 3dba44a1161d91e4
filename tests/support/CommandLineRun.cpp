/*
 * Builds an argv, calls the tool's entry in-process and collects its exit code and both captured
 * streams.
 */
#include "CommandLineRun.h"

#include <sstream>

namespace VelmoraTest {

ProcessResult runCommandLine(const CommandLineEntry& entry, const std::string& program,
                             const std::vector<std::string>& arguments) {
    // These pointers borrow the caller's strings, which outlive the call to `entry`.
    std::vector<const char*> argv{program.c_str()};
    for (const std::string& a : arguments) argv.push_back(a.c_str());
    std::ostringstream out, err;
    ProcessResult result;
    result.exitCode = entry(static_cast<int>(argv.size()), argv.data(), out, err);
    result.out = out.str();
    result.err = err.str();
    return result;
}

}  // namespace VelmoraTest
