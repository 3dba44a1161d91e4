#pragma once
// The launcher's command line.
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/Screen.h"
#include "platform/headless/ScriptedPress.h"

namespace VelmoraApp {

// A command line that cannot be used; what() is the one-line message for the user. Control
// characters (an argument may hold a newline) become spaces, so the message stays one line.
class UsageError : public std::runtime_error {
public:
    explicit UsageError(const std::string& message) : std::runtime_error(oneLine(message)) {}

private:
    static std::string oneLine(std::string text) {
        for (char& c : text)
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
        return text;
    }
};

struct CameraChoice {
    enum class Kind { Auto, Synthetic, V4L2, File };
    Kind kind = Kind::Auto;
    std::string argument;  // the V4L2 device (path or name, may be empty) or the video file
};

struct LaunchOptions {
    std::string screen = "VelmoraSample";
    CameraChoice camera;
    std::vector<std::string> frontFacing;    // V4L2 device names that face the user
    std::optional<std::string> picture;      // the still-image screen's picture
    std::optional<std::string> designs;      // a designs file replacing the scenes' designs
    std::optional<std::string> family;       // a marker family replacing the scenes' designs
    std::optional<std::string> calibration;  // the camera's calibration file
    std::optional<int> width, height;        // --size
    std::optional<Velmora::ScreenOrientation> orientation;
    bool headless = false;
    int frames = 1;  // when framesGiven: headless, frames to render; window, stop after them
    bool framesGiven = false;
    std::vector<Velmora::ScriptedPress> presses;
    std::optional<std::string> screenshot;
    bool moveARCamera = false;      // camera mode for the still-image and live-camera screens
    double fps = 60.0;              // window: frames per second at most; 0 = no cap
    bool robust = false;            // the detector's robust preset on every AR screen
    bool smooth = false;            // the live screens steady the markers' poses over time
    bool track = false;             // the live screens hold markers missed for a frame
    std::optional<int> holdFrames;  // with track: most frames in a row a marker is held
    int maxCorrectionBits = 0;      // the detector's error correction on every AR screen
    // Metres per marker side on every AR screen; absent: marker sides.
    std::optional<double> markerLength;
    bool help = false;
    std::string helpText;
};

// Parses argv. Throws UsageError with a one-line message on a bad command line. With --help,
// returns options whose `help` is set and `helpText` holds the usage.
LaunchOptions ParseLaunchOptions(int argc, const char* const* argv);

}  // namespace VelmoraApp
