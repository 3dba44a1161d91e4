#pragma once

// Runs a program as a user would, from a test, and captures its exit code and output. The
// output is read through pipes and kept in memory up to a limit, so a program that never stops
// writing neither fills the disk nor hangs the test; the program dies with the test.

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace VelmoraTest {

struct ProcessLimits {
    /// Bytes kept of stdout and of stderr each; a program writing more is stopped. Default
    /// 16 MiB, far above what any tool or the app writes in a test.
    std::size_t maxOutputBytes = std::size_t{16} << 20;
    /// How long the program may run before it is stopped. Default 5 minutes: below CTest's
    /// timeout, so that the test reports the program rather than being killed itself.
    std::chrono::milliseconds timeout = std::chrono::minutes(5);
};

struct ProcessResult {
    /// The program's exit code; -1 when it did not exit by itself (a signal, or stopped here).
    int exitCode = -1;
    std::string out;
    std::string err;
};

/// Runs `command`: the program's path (not searched in PATH), then its arguments, each passed
/// as one argument, with stdin from /dev/null and the test's environment, and waits for it.
/// A program stopped for its output or its time is killed with every process it started (its
/// process group), and `err` ends with a line saying why. A program that cannot be executed
/// gives exit code 127 and says so on `err`. Throws std::invalid_argument for an empty command
/// and std::system_error when no process can be made.
ProcessResult runProcess(const std::vector<std::string>& command, const ProcessLimits& limits = {});

}  // namespace VelmoraTest
