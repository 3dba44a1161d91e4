/*
 * Reports video progress in two ways: on a terminal one line is redrawn and left open until
 * inputDone ends it, elsewhere whole lines are written at intervals.
 */
#include "Progress.h"

#include <algorithm>

namespace VelmoraTools {

void ProgressLine::frameDone(const std::string& input, int index, int statedFrames) {
    const int done = index + 1;
    if (terminal_) {
        const auto now = std::chrono::steady_clock::now();
        // While no line is open the wait does not apply, so an input's first frame shows at once;
        // the stated last frame also skips it.
        if (open_ && now - last_ < std::chrono::milliseconds(200) && done != statedFrames) return;
        last_ = now;
        write(input, index, statedFrames);
        return;
    }
    // 250 stated frames give a line every 25; 7 give one per frame, as the maximum avoids a
    // division by zero below.
    const int every = statedFrames > 0 ? std::max(1, statedFrames / 10) : 100;
    if (done % every == 0 || done == statedFrames) write(input, index, statedFrames);
}

void ProgressLine::inputDone() {
    if (open_) err_ << '\n' << std::flush;
    open_ = false;
}

void ProgressLine::write(const std::string& input, int index, int statedFrames) {
    const int done = index + 1;
    std::string text = "velmora-detect: " + input + ": frame " + std::to_string(done);
    if (statedFrames > 0) {
        text += " of " + std::to_string(statedFrames) + " (" +
                std::to_string(std::min(100, done * 100 / statedFrames)) + " %)";
    }
    if (terminal_) {
        // Erase to the end of the line: a shorter line must not leave the old one's tail.
        err_ << '\r' << text << "\x1b[K" << std::flush;
        open_ = true;
    } else {
        err_ << text << '\n' << std::flush;
    }
}

}  // namespace VelmoraTools
