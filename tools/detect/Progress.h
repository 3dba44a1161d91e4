#pragma once

#include <chrono>
#include <ostream>
#include <string>

namespace VelmoraTools {

// The progress of a long video on stderr. On a terminal one line is rewritten in place, at most
// five times a second; elsewhere (a log file, a pipe) a full line is written every tenth of the
// video, or every 100 frames when its length is unknown.
class ProgressLine {
public:
    ProgressLine(std::ostream& err, bool terminal) : err_(err), terminal_(terminal) {}

    // Frame `index` (from 0) of `input` is done; `statedFrames` is the container's frame count
    // (0: unknown).
    void frameDone(const std::string& input, int index, int statedFrames);
    // The input's last frame is done: the line is completed.
    void inputDone();

private:
    void write(const std::string& input, int index, int statedFrames);

    std::ostream& err_;
    bool terminal_;
    bool open_ = false;  // a terminal line waits for its end
    std::chrono::steady_clock::time_point last_;
};

}  // namespace VelmoraTools
