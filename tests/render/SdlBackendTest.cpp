// The real window, under a private Xvfb server: skipped where Xvfb or xdotool is missing.
#include "platform/sdl/SdlBackend.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/Camera.h"
#include "platform/Engine.h"
#include "platform/Ui.h"

// POSIX leaves this declaration to the program. Spawn hands it to the children, which is how
// xdotool gets the DISPLAY set in SetUp.
extern char** environ;

namespace Velmora {
namespace {

// Tries each PATH entry in turn and returns the first candidate that may be executed, or nullopt
// if there is none.
std::optional<std::string> FindProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    // With <= an empty last entry is still visited; it stands for the current directory. For
    // "/a:/b", length 5, start goes 0, 3, 6 and the loop ends.
    while (start <= dirs.size()) {
        const std::size_t end = std::min(dirs.find(':', start), dirs.size());
        const std::filesystem::path candidate =
            std::filesystem::path(dirs.substr(start, end - start)) / name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
        start = end + 1;
    }
    return std::nullopt;
}

// Starts the program with itself as argv[0] and does not wait. Returns -1 on failure; otherwise
// the caller must reap the process with waitpid. The program must be a path, as posix_spawn does
// not search PATH.
pid_t Spawn(const std::string& program, const std::vector<std::string>& args) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    // posix_spawn finds the end of the arguments by this null pointer.
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
    return pid;
}

// An Xvfb server on a display it picks itself (-displayfd), stopped with the object.
class XvfbServer {
public:
    // Blocks until the server reports its display number or exits. On failure display_ stays
    // empty, which SetUp checks.
    explicit XvfbServer(const std::string& program) {
        int fds[2];
        if (::pipe(fds) != 0) return;
        ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
        // The child inherits the write end under the number given here, while the read end closes
        // on exec. The parent closes its own copy of the write end straight after, since the read
        // loop would otherwise never see EOF if the server died.
        pid_ = Spawn(program, {"-displayfd", std::to_string(fds[1]), "-screen", "0", "1024x768x24",
                               "-nolisten", "tcp"});
        ::close(fds[1]);
        // Xvfb writes the display number once it accepts clients; EOF means it died.
        std::string number;
        char c = 0;
        while (pid_ > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        ::close(fds[0]);
        // The number alone is not a display name: 99 becomes ":99".
        if (!number.empty()) display_ = ":" + number;
    }
    // Waiting after the signal reaps the child and makes sure the server is gone before the next
    // test starts its own.
    ~XvfbServer() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    // A copy would stop and reap the same process twice.
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    const std::string& display() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

class SdlBackendTest : public ::testing::Test {
protected:
    // The order matters: the server must be up and DISPLAY set before the backend opens its
    // window. A skip leaves the optionals empty, and the test body does not run.
    void SetUp() override {
        const auto xvfb = FindProgram("Xvfb");
        xdotool_ = FindProgram("xdotool").value_or("");
        if (!xvfb || xdotool_.empty()) GTEST_SKIP() << "Xvfb or xdotool is not installed";
        server_.emplace(*xvfb);
        ASSERT_FALSE(server_->display().empty()) << "Xvfb did not start";
        ::setenv("DISPLAY", server_->display().c_str(), 1);
        ::setenv("SDL_VIDEODRIVER", "x11", 1);
        // Mesa unloads its GL driver when SDL closes the X connection, after which leak checkers
        // can no longer tell the driver's one-time allocations from ours; keep it loaded.
        ::dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_NOW | RTLD_NODELETE);
        engine_.RegisterScreen("panel", [this](Scene& scene) {
            scene.CreateObject("Camera").AddComponent<Camera>();
            auto& panel = scene.CreateObject("Buttons").AddComponent<ButtonPanel>();
            panel.buttons.push_back({"Press me", [this] { ++clicks_; }});
        });
        engine_.LoadScreen("panel");
        backend_.emplace(engine_, 400, 300, "render test");
        // Gives the window time to settle and the UI a drawn frame, so that the button rectangles
        // exist when a test begins.
        backend_->RunFrames(3);
    }
    // The window goes first, because Xlib ends the process when a client loses its server. After a
    // skipped SetUp both resets do nothing.
    void TearDown() override {
        backend_.reset();
        server_.reset();
    }

    // Runs xdotool against the window and keeps the frame loop going until it is done and a few
    // frames later (the bound only stops a stuck run).
    void Xdotool(const std::vector<std::string>& args) {
        const pid_t pid = Spawn(xdotool_, args);
        ASSERT_GT(pid, 0);
        int status = 0;
        bool done = false;
        // With a delay of 1 ms after each unfinished frame, the bound comes to at least 20
        // seconds.
        for (int frame = 0; frame < 20000 && !done; ++frame) {
            backend_->RunFrames(1);
            // With WNOHANG waitpid returns 0 while xdotool is still running and its pid once it
            // has exited.
            done = ::waitpid(pid, &status, WNOHANG) == pid;
            if (!done) SDL_Delay(1);
        }
        ASSERT_TRUE(done) << "xdotool did not finish";
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "xdotool failed";
        backend_->RunFrames(5);
    }

    std::string xdotool_;
    std::optional<XvfbServer> server_;
    // Declared before backend_, which is built on it and so must be destroyed first.
    Engine engine_;
    std::optional<SdlBackend> backend_;
    int clicks_ = 0;
};

TEST_F(SdlBackendTest, RealClickOnAButtonRunsItsHandler) {
    ASSERT_EQ(backend_->ui().buttonRects().size(), 1u);
    const auto rect = backend_->ui().buttonRects()[0];
    const unsigned long window = backend_->X11WindowId();
    ASSERT_NE(window, 0u);

    // With --window the coordinates count from the window's corner, so the centre of the button's
    // rectangle can be used as it is. Button 1 is the left one.
    Xdotool({"mousemove", "--window", std::to_string(window),
             std::to_string(static_cast<int>(rect.x + rect.width / 2)),
             std::to_string(static_cast<int>(rect.y + rect.height / 2)), "click", "1"});

    EXPECT_EQ(clicks_, 1);
}

TEST_F(SdlBackendTest, ClickOutsideTheButtonsReachesTheSceneAsPointerInput) {
    int moves = 0;
    engine_.onInput.AddListener([&](const InputEvent& e) {
        // get_if gives null for the other event types, so the pointer is tested before leftDown is
        // read.
        if (const auto* move = std::get_if<MouseMoveEvent>(&e); move && move->leftDown) ++moves;
    });
    Xdotool({"mousemove", "--window", std::to_string(backend_->X11WindowId()), "200", "100",
             "click", "1"});

    EXPECT_EQ(clicks_, 0);
    // The button may be seen held for more than one frame, so the exact number of events is left
    // open.
    EXPECT_GE(moves, 1);
}

TEST_F(SdlBackendTest, WindowShowsTheRenderedFrame) {
    const cv::Mat shot = backend_->Screenshot();
    EXPECT_EQ(shot.cols, 400);
    EXPECT_EQ(shot.rows, 300);
    EXPECT_EQ(engine_.screen().width, 400);
    EXPECT_EQ(engine_.screen().height, 300);
}

// These events are pushed straight into SDL's queue, so the window needs no keyboard focus.
SDL_Event KeyDown(SDL_Keycode key) {
    SDL_Event event{};
    event.type = SDL_KEYDOWN;
    event.key.keysym.sym = key;
    return event;
}

TEST_F(SdlBackendTest, OKeyTurnsTheDeviceAndTheWindowThenTellsTheEngine) {
    // Set after the window opened, as the launcher does for --orientation.
    engine_.screen().orientation = ScreenOrientation::LandscapeRight;
    std::vector<ScreenOrientation> seen;
    engine_.onInput.AddListener([&](const InputEvent& e) {
        if (const auto* key = std::get_if<KeyEvent>(&e);
            key && key->key == Key::O && key->pressed) {
            // Records the orientation at the moment the listener runs, which is what shows that
            // the turn came before the event.
            seen.push_back(engine_.screen().orientation);
        }
    });
    using O = ScreenOrientation;
    // From LandscapeRight the cycle wraps to Portrait and then goes on to LandscapeLeft; the
    // window's sides swap each time.
    const struct {
        O orientation;
        int width, height;
    } turns[] = {{O::Portrait, 300, 400}, {O::LandscapeLeft, 400, 300}};

    std::vector<O> expected;
    for (const auto& turn : turns) {
        SDL_Event event = KeyDown(SDLK_o);
        SDL_PushEvent(&event);
        // The resize goes through the X server, so its result may take more than one frame to
        // arrive.
        backend_->RunFrames(3);
        expected.push_back(turn.orientation);
        EXPECT_EQ(engine_.screen().orientation, turn.orientation);
        EXPECT_EQ(engine_.screen().width, turn.width);
        EXPECT_EQ(engine_.screen().height, turn.height);
        EXPECT_EQ(backend_->Screenshot().cols, turn.width) << "frames are drawn at the new size";
    }
    EXPECT_EQ(seen, expected) << "listeners must see the orientation already turned";
}

// On the 1024 x 768 server a 960 x 700 window turned to portrait would be 960 high: it is scaled
// down to the display's height instead, aspect kept, so its bottom buttons stay on screen.
TEST_F(SdlBackendTest, OKeyKeepsThePortraitWindowOnTheDisplay) {
    SDL_SetWindowSize(backend_->window(), 960, 700);
    backend_->RunFrames(3);
    // Stops here if the resize has not arrived yet, since the sizes below depend on turning a
    // window 700 high.
    ASSERT_EQ(engine_.screen().height, 700);
    SDL_Event event = KeyDown(SDLK_o);
    SDL_PushEvent(&event);
    backend_->RunFrames(3);

    EXPECT_TRUE(IsPortrait(engine_.screen().orientation));
    const Screen& screen = engine_.screen();
    EXPECT_LE(screen.height, 768);
    // An exact fit is 768 high and 700 * 768 / 960 = 560 wide; a few pixels less are accepted.
    EXPECT_GE(screen.height, 760);
    EXPECT_NEAR(static_cast<double>(screen.width) / screen.height, 700.0 / 960.0, 0.005);
    int x = 0, y = 0;
    SDL_GetWindowPosition(backend_->window(), &x, &y);
    EXPECT_GE(y, 0);
    EXPECT_LE(y + screen.height, 768);
    EXPECT_GE(x, 0);
    EXPECT_LE(x + screen.width, 1024);
}

TEST_F(SdlBackendTest, ResizingToTheOtherAspectFlipsTheOrientationPair) {
    // Not the landscape side a fresh start would give, so its return at the end shows that it was
    // remembered through the portrait size.
    engine_.screen().orientation = ScreenOrientation::LandscapeRight;
    SDL_SetWindowSize(backend_->window(), 240, 320);
    backend_->RunFrames(3);
    EXPECT_EQ(engine_.screen().orientation, ScreenOrientation::Portrait);
    EXPECT_EQ(engine_.screen().width, 240);
    EXPECT_EQ(engine_.screen().height, 320);

    SDL_SetWindowSize(backend_->window(), 500, 300);
    backend_->RunFrames(3);
    EXPECT_EQ(engine_.screen().orientation, ScreenOrientation::LandscapeRight)
        << "the landscape side last shown comes back";
}

SDL_Event EventOfType(Uint32 type) {
    SDL_Event event{};
    event.type = type;
    return event;
}

// The event is plain data, filled in when the cases are registered, before SDL has started.
struct QuitCase {
    const char* name;
    SDL_Event event;
};

class SdlQuitTest : public SdlBackendTest, public ::testing::WithParamInterface<QuitCase> {};

TEST_P(SdlQuitTest, QuitsTheEngine) {
    SDL_Event event = GetParam().event;
    SDL_PushEvent(&event);
    backend_->RunFrames(1);
    EXPECT_TRUE(engine_.quitRequested());
}

INSTANTIATE_TEST_SUITE_P(Events, SdlQuitTest,
                         ::testing::Values(QuitCase{"Escape", KeyDown(SDLK_ESCAPE)},
                                           QuitCase{"WindowClosed", EventOfType(SDL_QUIT)}),
                         [](const auto& caseInfo) { return caseInfo.param.name; });

}  // namespace
}  // namespace Velmora
