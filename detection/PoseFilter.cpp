#include "detection/PoseFilter.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>

namespace OpenCVVelmora {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Weight of the new sample in an exponential smoothing at `cutoff` Hz over `dt` seconds: the
// discrete form of a first-order low-pass of time constant 1 / (2 pi cutoff).
double smoothingWeight(double cutoff, double dt) {
    const double tau = 1.0 / (2.0 * kPi * cutoff);
    return 1.0 / (1.0 + tau / dt);
}

cv::Quatd rotationOf(const cv::Matx44f& pose) {
    cv::Matx33d r;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) r(i, j) = pose(i, j);
    // The solver's rotation is orthonormal to float precision; normalised all the same.
    return cv::Quatd::createFromRotMat(r).normalize();
}

// The rotation vector (axis times angle, radians) of the unit quaternion `q` with w >= 0. Unlike
// cv::Quat::toRotVec it is defined at the identity: no turn, no vector.
cv::Vec3d turnOf(const cv::Quatd& q) {
    const cv::Vec3d v(q.x, q.y, q.z);
    const double s = cv::norm(v);
    if (s < 1e-12) return 2.0 * v;
    return v * (2.0 * std::atan2(s, q.w) / s);
}

}  // namespace

PoseFilter::PoseFilter() = default;

PoseFilter::PoseFilter(const Settings& settings) : settings_(settings) { checkSettings(settings); }

void PoseFilter::checkSettings(const Settings& s) {
    const std::pair<const char*, double> fields[] = {{"minCutoff", s.minCutoff},
                                                     {"beta", s.beta},
                                                     {"rotationMinCutoff", s.rotationMinCutoff},
                                                     {"rotationBeta", s.rotationBeta},
                                                     {"derivativeCutoff", s.derivativeCutoff}};
    for (const auto& [name, value] : fields) {
        // A zero cut-off would hold the first pose for ever.
        const bool cutoff = name != std::string("beta") && name != std::string("rotationBeta");
        if (!std::isfinite(value) || value < 0 || (cutoff && value == 0)) {
            throw std::invalid_argument(std::string("PoseFilter::Settings::") + name +
                                        (cutoff ? ": expected a finite cut-off above 0 Hz, got "
                                                : ": expected a finite value of at least 0, got ") +
                                        std::to_string(value));
        }
    }
}

cv::Matx44f PoseFilter::filter(const cv::Matx44f& pose, double seconds) {
    if (!std::isfinite(seconds) || !cv::checkRange(cv::Mat(pose))) {
        throw std::invalid_argument("PoseFilter::filter: the pose and its time must be finite");
    }
    if (started_ && seconds == lastTime_) return output();
    const cv::Vec3d t(pose(0, 3), pose(1, 3), pose(2, 3));
    cv::Quatd q = rotationOf(pose);
    if (!started_ || seconds < lastTime_) {
        started_ = true;
        lastTime_ = seconds;
        translation_ = t;
        velocity_ = cv::Vec3d();
        rotation_ = q;
        angularVelocity_ = cv::Vec3d();
        return pose;
    }
    const double dt = seconds - lastTime_;
    lastTime_ = seconds;
    const double speedWeight = smoothingWeight(settings_.derivativeCutoff, dt);

    velocity_ += speedWeight * ((t - translation_) * (1.0 / dt) - velocity_);
    const double cutoff = settings_.minCutoff + settings_.beta * cv::norm(velocity_);
    translation_ += smoothingWeight(cutoff, dt) * (t - translation_);

    // q and -q are one rotation: take the one nearer the last output, so that the blend goes
    // the short way round. The turn since the last output is smoothed as a vector, as the
    // translation's speed is, so that jitter about a still pose averages out instead of adding
    // up to a speed.
    if (rotation_.dot(q) < 0) q = -q;
    const cv::Vec3d turn = turnOf(rotation_.conjugate() * q);
    angularVelocity_ += speedWeight * (turn * (1.0 / dt) - angularVelocity_);
    const double rotationCutoff =
        settings_.rotationMinCutoff + settings_.rotationBeta * cv::norm(angularVelocity_);
    rotation_ =
        cv::Quatd::slerp(rotation_, q, smoothingWeight(rotationCutoff, dt), cv::QUAT_ASSUME_UNIT)
            .normalize();
    return output();
}

cv::Matx44f PoseFilter::output() const {
    const cv::Matx33d r = rotation_.toRotMat3x3(cv::QUAT_ASSUME_UNIT);
    cv::Matx44f pose = cv::Matx44f::eye();
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) pose(i, j) = static_cast<float>(r(i, j));
        pose(i, 3) = static_cast<float>(translation_[i]);
    }
    return pose;
}

}  // namespace OpenCVVelmora
