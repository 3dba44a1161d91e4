#pragma once

// What each fuzz target does with one input, shared by the libFuzzer targets and the ordinary
// test that replays the inputs once found to crash or hang. Each function lets through only the
// errors its code promises; anything else (another exception, a message that breaks the
// one-line contract) escapes as FuzzContractViolation, so that the fuzzer reports it as a crash
// and the replay test fails.

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>

namespace VelmoraFuzz {

class FuzzContractViolation : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

using Input = std::span<const std::uint8_t>;

// The name the readers are given for the input in their messages.
inline constexpr const char* kSourceName = "fuzz input";

// processFrame on a frame chosen by the input. Byte 0: flags (bit 0 the robust preset, bit 1
// pixels as r, g, b, a bytes instead of one grey byte each, bit 2 toggles fitCandidateEdges,
// bit 3 toggles removeNearCandidates, bits 4-5 the pose solver); bytes 1 and 2: width - 1 and
// height - 1; the rest: pixels, row by row, repeated to fill the frame. Returns the number of
// markers found.
int runProcessFrame(Input input);

// A detector built from designs, settings and a camera model chosen by the input, then run on a
// small frame holding the built-in marker. Returns the construction or settings error, or "".
std::string runDetectorConstruction(Input input);

// The designs-file parser, then the design checker on what it read. Returns the error, or "".
std::string runDesignsFile(Input input);

// The calibration reader on the input's bytes. Returns the error, or "".
std::string runCalibrationFile(Input input);

// One of the command-line parsers (byte 0 mod 3: velmora-detect, velmora-marker, velmora) on
// the arguments in the rest of the input, separated by NUL bytes, then the marker family named
// by --family, if any. Returns the usage error, the unknown family's error or the help text, or
// "".
std::string runCommandLine(Input input);

}  // namespace VelmoraFuzz
