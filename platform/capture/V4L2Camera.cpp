/*
 * Delivers pictures from Linux video nodes through OpenCV without making the main thread wait for
 * a device. Starting a feed launches a capture thread that opens the node, converts frames to RGBA
 * and leaves only the newest in a mutex-guarded slot. BeginFrame swaps that picture into the
 * feed's state and takes over any failure. Stopping only asks the thread to end and sets it aside;
 * later BeginFrame calls join it once it has finished, and the camera's destructor waits for
 * whatever is left.
 */
#include "platform/capture/V4L2Camera.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include <opencv2/videoio.hpp>

#include "platform/capture/FeedBase.h"
#include "platform/capture/FeedPixels.h"

namespace Velmora {

namespace {

// A file descriptor closed on scope exit.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    // A copy would close the same descriptor number twice, possibly after another open had reused
    // it.
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// The number N of a "videoN" entry, or -1.
long VideoNodeNumber(const std::string& entry) {
    constexpr std::string_view prefix = "video";
    if (entry.size() <= prefix.size() || entry.compare(0, prefix.size(), prefix) != 0) return -1;
    long n = 0;
    for (std::size_t i = prefix.size(); i < entry.size(); ++i) {
        // The limit is tested before the multiplication, so n never exceeds 10000009 and cannot
        // overflow even a 32-bit long. "video10" goes 0, 1, 10.
        if (!std::isdigit(static_cast<unsigned char>(entry[i])) || n > 1000000) return -1;
        n = n * 10 + (entry[i] - '0');
    }
    return n;
}

// The card name of a capture-capable node, or an empty string.
std::string QueryCaptureCard(const std::string& path) {
    const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) return {};
    v4l2_capability caps{};
    if (::ioctl(fd.get(), VIDIOC_QUERYCAP, &caps) != 0) return {};
    // Drivers that set V4L2_CAP_DEVICE_CAPS describe this one node in device_caps, while
    // capabilities covers the whole physical device. Without the distinction, a webcam's metadata
    // node would be listed as a camera.
    const std::uint32_t device =
        (caps.capabilities & V4L2_CAP_DEVICE_CAPS) ? caps.device_caps : caps.capabilities;
    if (!(device & V4L2_CAP_VIDEO_CAPTURE)) return {};
    const auto* card = reinterpret_cast<const char*>(caps.card);
    std::string name(card, strnlen(card, sizeof(caps.card)));
    // An empty result means "not a capture node" to the caller, so a nameless card goes by its
    // path.
    return name.empty() ? path : name;
}

// What the capture thread and the main thread share for one play of a feed.
struct CaptureSlot {
    std::mutex mutex;
    cv::Mat latest;              // newest RGBA frame (guarded)
    std::uint64_t sequence = 0;  // frames written (guarded)
    std::string failure;         // why the thread ended early (guarded); empty: it did not
    std::atomic<bool> stop{false};
    std::atomic<bool> finished{false};
};

using CaptureOpener = std::function<std::unique_ptr<cv::VideoCapture>(const std::string&)>;

// Runs on the capture thread with its own copies of the arguments and a share in the slot, so it
// never touches the feed's state. Opening happens here too, because it can be slow. Exceptions
// become a failure text, since one leaving a thread function would terminate the process.
void CaptureLoop(std::shared_ptr<CaptureSlot> slot, CaptureOpener open, std::string path, int width,
                 int height) {
    std::string failure;
    try {
        const std::unique_ptr<cv::VideoCapture> capture = open(path);
        if (!capture || !capture->isOpened()) {
            failure = "cannot be opened";
        } else {
            if (width > 0) capture->set(cv::CAP_PROP_FRAME_WIDTH, width);
            if (height > 0) capture->set(cv::CAP_PROP_FRAME_HEIGHT, height);
            cv::Mat frame, rgba;
            while (!slot->stop.load()) {
                if (!capture->read(frame) || frame.empty()) {
                    failure = "stopped delivering frames";
                    break;
                }
                // Conversion stays outside the lock, so BeginFrame waits at most for a swap.
                ToRgba(frame, rgba);
                const std::lock_guard lock(slot->mutex);
                std::swap(slot->latest, rgba);  // the old buffer comes back for the next frame
                ++slot->sequence;
            }
        }
    } catch (const std::exception& e) {
        failure = std::string("failed: ") + e.what();
    }
    // Once a stop was requested, a failing read or open is no longer of interest and is not
    // recorded.
    if (!failure.empty() && !slot->stop.load()) {
        const std::lock_guard lock(slot->mutex);
        slot->failure = failure;
    }
    // Set last, after the capture object has been destroyed and the failure stored, so a join that
    // follows it returns almost at once.
    slot->finished.store(true);
}

}  // namespace

struct V4L2Camera::FeedState : Velmora::FeedState {
    std::string path;    // empty: an unknown device, never delivers
    CaptureOpener open;  // null once the camera is gone
    int requestedWidth = 0, requestedHeight = 0;
    bool failureReported = false;
    std::string failure;                // the running play's, taken over in BeginFrame
    std::shared_ptr<CaptureSlot> slot;  // the running play, if any
    std::thread thread;
    std::uint64_t seen = 0;  // slot sequence taken over
    // Plays that were stopped: joined once finished.
    std::vector<std::pair<std::thread, std::shared_ptr<CaptureSlot>>> retiring;

    void Start(const CaptureOpener& opener) {
        if (path.empty() || slot || !opener) return;
        slot = std::make_shared<CaptureSlot>();
        // A new slot counts from 0 again. With an old value of 5 kept, the new play's fifth
        // picture would look already seen.
        seen = 0;
        failureReported = false;
        failure.clear();
        thread = std::thread(CaptureLoop, slot, opener, path, requestedWidth, requestedHeight);
    }
    // Does not join, because the thread may be blocked in a read. Moving the thread out also
    // leaves the member empty, which the next Start needs: assigning to a joinable std::thread
    // terminates the process.
    void Retire() {
        if (!slot) return;
        slot->stop.store(true);
        retiring.emplace_back(std::move(thread), std::move(slot));
        slot.reset();
    }
    // With wait false, joins only threads that have reported finished; with wait true, blocks
    // until the retired ones end, so Retire must have set their stop flag first.
    void JoinFinished(bool wait) {
        std::erase_if(retiring, [wait](auto& entry) {
            if (!wait && !entry.second->finished.load()) return false;
            if (entry.first.joinable()) entry.first.join();
            return true;
        });
    }
};

namespace {

using V4L2State = V4L2Camera::FeedState;

class V4L2Feed : public FeedBase<V4L2State> {
public:
    using FeedBase::FeedBase;
    ~V4L2Feed() override {
        state_->Halt();
        state_->Retire();  // the camera joins the thread
    }

    std::string Failure() const override {
        if (state_->path.empty()) return {};  // an unknown name: it times out instead
        return state_->failure;
    }

private:
    void OnPlay() override { state_->Start(state_->open); }
    void OnStop() override { state_->Retire(); }
};

}  // namespace

std::vector<V4L2Node> ListV4L2Nodes(const std::string& directory) {
    // Keyed by number because directory order is unspecified and text order would put video10
    // before video2. The order also decides which duplicate name gets a suffix.
    std::map<long, std::string> paths;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(directory, error)) {
        const long n = VideoNodeNumber(entry.path().filename().string());
        if (n >= 0) paths.emplace(n, entry.path().string());
    }
    std::vector<V4L2Node> nodes;
    std::map<std::string, int> seen;
    for (const auto& [n, path] : paths) {
        std::string name = QueryCaptureCard(path);
        if (name.empty()) continue;
        // Two nodes named "Cam" become "Cam" and "Cam (2)", so a name lookup can tell them apart.
        if (const int count = ++seen[name]; count > 1) name += " (" + std::to_string(count) + ")";
        nodes.push_back({path, name});
    }
    return nodes;
}

V4L2Camera::V4L2Camera(std::set<std::string> frontFacingNames, Logger logger, V4L2Access access)
    : frontFacing_(std::move(frontFacingNames)),
      logger_(std::move(logger)),
      access_(std::move(access)) {
    if (!access_.listNodes) access_.listNodes = [] { return ListV4L2Nodes("/dev"); };
    if (!access_.openCapture) {
        access_.openCapture = [](const std::string& path) {
            return std::make_unique<cv::VideoCapture>(path, cv::CAP_V4L2);
        };
    }
}

// Retire comes before the waiting join, or a running thread would never be told to stop.
V4L2Camera::~V4L2Camera() {
    for (const auto& feed : feeds_) {
        feed->Halt();
        feed->Retire();
        feed->JoinFinished(true);
        feed->open = nullptr;  // a feed outliving the camera never starts again
    }
}

std::vector<CameraDevice> V4L2Camera::Devices() const {
    std::vector<CameraDevice> devices;
    for (const auto& node : access_.listNodes()) {
        // The match is on the listed name, suffix included: a second "Cam" is front-facing only if
        // "Cam (2)" is in the set.
        devices.push_back({node.name, frontFacing_.count(node.name) > 0});
    }
    return devices;
}

// Accepts a listed name or a node path, and the first match in node order wins. The device itself
// is not opened until the feed plays. The camera keeps a share of the state so that it can join
// threads after the feed is gone.
std::unique_ptr<CameraFeed> V4L2Camera::Open(const std::string& deviceName, int requestedWidth,
                                             int requestedHeight) {
    auto state = std::make_shared<V4L2State>();
    state->name = deviceName;
    state->requestedWidth = requestedWidth;
    state->requestedHeight = requestedHeight;
    state->open = access_.openCapture;
    for (const auto& node : access_.listNodes()) {
        if (node.name != deviceName && node.path != deviceName) continue;
        // Opened by path, the feed still goes by the device's listed name.
        state->name = node.name;
        state->path = node.path;
        break;
    }
    feeds_.push_back(state);
    return std::make_unique<V4L2Feed>(std::move(state));
}

void V4L2Camera::BeginFrame(const FrameTime&) {
    for (const auto& feed : feeds_) {
        feed->latched = false;
        feed->JoinFinished(false);
        if (!feed->slot) continue;
        std::string failure;
        {
            const std::lock_guard lock(feed->slot->mutex);
            // Compares counters rather than queueing: with seen 4 and sequence 7, one picture is
            // taken over and two were skipped. The swap hands the previous picture's buffer to the
            // thread.
            if (feed->playing && feed->slot->sequence != feed->seen) {
                std::swap(feed->picture, feed->slot->latest);
                feed->seen = feed->slot->sequence;
                feed->latched = true;
            }
            failure = feed->slot->failure;
        }
        // Reported once per play, outside the lock so that the logger cannot hold up the capture
        // thread; Start clears the flag.
        if (!failure.empty() && !feed->failureReported) {
            feed->failureReported = true;
            feed->failure = failure;
            if (logger_) logger_("camera '" + feed->name + "' (" + feed->path + ") " + failure);
        }
    }
    // A state must outlive its retired threads, as destroying a joinable std::thread terminates
    // the process.
    std::erase_if(feeds_,
                  [](const auto& feed) { return feed->destroyed && feed->retiring.empty(); });
}

}  // namespace Velmora
