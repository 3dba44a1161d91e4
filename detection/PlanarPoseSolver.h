#pragma once

#include <array>
#include <opencv2/core.hpp>

namespace OpenCVVelmora {

/// The pose of four points lying on the plane z = 0 of their own frame, from their images: the
/// answer of cv::solvePnP with SOLVEPNP_ITERATIVE and no extrinsic guess, at a fraction of its
/// cost. It takes the same path: the pose from the plane's homography, orthonormalised, then the
/// same Levenberg-Marquardt refinement (damping schedule, stopping rule, iteration limit), in
/// fixed-size arithmetic. Where that path is not the plain one (lens distortion, a camera matrix
/// with skew, an ill-conditioned homography or step, a refinement that exhausts its damping, or
/// its iterations while still taking sizeable steps, values that are not finite), `solve` hands
/// the problem to cv::solvePnP itself, so its answer is always the one cv::solvePnP gives, to
/// rounding.
///
/// Rotation as a Rodrigues vector, translation in the object points' unit; both take points
/// from the object frame to OpenCV's camera frame. Immutable after construction: `solve` may be
/// called from several threads at once.
class PlanarPoseSolver {
public:
    /// `camMatrix`: 3 x 3 `CV_64FC1`; `distCoeff`: what cv::solvePnP accepts (may be empty).
    /// `objectPoints`: four points with z = 0, not all on one line (otherwise every solve goes
    /// to cv::solvePnP). All are copied.
    PlanarPoseSolver(const cv::Mat& camMatrix, const cv::Mat& distCoeff,
                     const std::array<cv::Point3f, 4>& objectPoints);

    /// The pose of the object points seen at `imagePoints` (pixels, same order). Returns what
    /// cv::solvePnP returns.
    bool solve(const std::array<cv::Point2f, 4>& imagePoints, cv::Vec3d& rvec,
               cv::Vec3d& tvec) const;

    /// The fixed-size path alone: false when it does not apply to this camera or these points
    /// (`solve` then asks cv::solvePnP), and `rvec` and `tvec` are then unspecified.
    bool solveDirect(const std::array<cv::Point2f, 4>& imagePoints, cv::Vec3d& rvec,
                     cv::Vec3d& tvec) const;

private:
    // Reprojection residuals (pixels, x then y per point) of the pose `param` (r, t), and
    // their Jacobian when `jacobian` is not null.
    void project(const double param[6], const std::array<cv::Point2d, 4>& observed,
                 double residuals[8], double jacobian[8][6]) const;

    cv::Mat m_camMatrix;
    cv::Mat m_distCoeff;
    std::array<cv::Point3f, 4> m_objectPoints;
    std::array<cv::Point2d, 4> m_planePoints;  // object points less their centroid, as x, y
    cv::Point3d m_centroid;
    double m_fx = 0, m_fy = 0, m_cx = 0, m_cy = 0;
    bool m_direct = false;  // camera and points suit the fixed-size path
};

}  // namespace OpenCVVelmora
