#include "detection/PlanarPoseSolver.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <opencv2/calib3d.hpp>
#include <stdexcept>

namespace OpenCVVelmora {

namespace {

// The refinement's limits, as cv::solvePnP sets them for SOLVEPNP_ITERATIVE.
constexpr int kMaxIterations = 20;
constexpr double kMinRelativeStep = FLT_EPSILON;
constexpr int kFirstLambdaLg10 = -3;
constexpr int kMaxLambdaLg10 = 16;
// Below this relative pivot a system is too ill-conditioned for elimination to agree with the
// singular value decomposition cv::solvePnP solves it by.
constexpr double kMinRelativePivot = 1e-12;
// A refinement that reaches the iteration limit ends where it stands, as cv::solvePnP's does.
// Its last steps repeat cv::solvePnP's to rounding only while they stay this small (relative to
// the pose) and the rotation vector within a half turn: over 300,000 random poses that kept
// every answer within 1.2e-7 of cv::solvePnP's, where ten times the step already strayed 6e-6.
// Larger last steps are handed to cv::solvePnP.
constexpr double kMaxRelativeLastStep = 1e-5;

using Vec9 = std::array<double, 9>;  // a 3 x 3 matrix, row-major

bool allFinite(const double* v, int n) {
    for (int i = 0; i < n; ++i) {
        if (!std::isfinite(v[i])) return false;
    }
    return true;
}

// Solves a x = b for a square system of size n (row-major, overwritten) by elimination with
// partial pivoting; false when a pivot falls below kMinRelativePivot of the largest element.
template <int n>
bool solveLinear(double (&a)[n][n], double (&b)[n], double (&x)[n]) {
    double largest = 0;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) largest = std::max(largest, std::abs(a[i][j]));
    if (!(largest > 0)) return false;
    for (int col = 0; col < n; ++col) {
        int pivot = col;
        for (int row = col + 1; row < n; ++row) {
            if (std::abs(a[row][col]) > std::abs(a[pivot][col])) pivot = row;
        }
        if (!(std::abs(a[pivot][col]) > kMinRelativePivot * largest)) return false;
        if (pivot != col) {
            std::swap(a[pivot], a[col]);
            std::swap(b[pivot], b[col]);
        }
        for (int row = col + 1; row < n; ++row) {
            const double f = a[row][col] / a[col][col];
            for (int k = col; k < n; ++k) a[row][k] -= f * a[col][k];
            b[row] -= f * b[col];
        }
    }
    for (int row = n - 1; row >= 0; --row) {
        double sum = b[row];
        for (int k = row + 1; k < n; ++k) sum -= a[row][k] * x[k];
        x[row] = sum / a[row][row];
    }
    return true;
}

// Cholesky solve of the symmetric positive definite 6 x 6 system a x = b; false when a pivot
// is not clearly positive.
bool solveSymmetric(const double (&a)[6][6], const double (&b)[6], double (&x)[6]) {
    double l[6][6] = {};
    double largest = 0;
    for (int i = 0; i < 6; ++i) largest = std::max(largest, a[i][i]);
    if (!(largest > 0)) return false;
    for (int j = 0; j < 6; ++j) {
        double d = a[j][j];
        for (int k = 0; k < j; ++k) d -= l[j][k] * l[j][k];
        if (!(d > kMinRelativePivot * largest)) return false;
        l[j][j] = std::sqrt(d);
        for (int i = j + 1; i < 6; ++i) {
            double s = a[i][j];
            for (int k = 0; k < j; ++k) s -= l[i][k] * l[j][k];
            l[i][j] = s / l[j][j];
        }
    }
    double y[6];
    for (int i = 0; i < 6; ++i) {
        double s = b[i];
        for (int k = 0; k < i; ++k) s -= l[i][k] * y[k];
        y[i] = s / l[i][i];
    }
    for (int i = 5; i >= 0; --i) {
        double s = y[i];
        for (int k = i + 1; k < 6; ++k) s -= l[k][i] * x[k];
        x[i] = s / l[i][i];
    }
    return true;
}

// Rotation matrix of the Rodrigues vector r and, when `jacobian` is not null, its derivative:
// row i holds dR/dr_i (row-major R). The same formula as cv::Rodrigues, small angles included.
void rotationOf(const double r[3], Vec9& R, double (*jacobian)[9]) {
    const double theta = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
    if (theta < DBL_EPSILON) {
        R = {1, 0, 0, 0, 1, 0, 0, 0, 1};
        if (jacobian != nullptr) {
            for (int i = 0; i < 3; ++i) std::fill(jacobian[i], jacobian[i] + 9, 0.0);
            // d[r]x/dr at r = 0.
            jacobian[0][5] = jacobian[1][6] = jacobian[2][1] = -1;
            jacobian[0][7] = jacobian[1][2] = jacobian[2][3] = 1;
        }
        return;
    }
    const double c = std::cos(theta);
    const double s = std::sin(theta);
    const double c1 = 1 - c;
    const double itheta = 1 / theta;
    const double rx = r[0] * itheta;
    const double ry = r[1] * itheta;
    const double rz = r[2] * itheta;
    const Vec9 identity = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    const Vec9 rrt = {rx * rx, rx * ry, rx * rz, rx * ry, ry * ry,
                      ry * rz, rx * rz, ry * rz, rz * rz};
    const Vec9 crossOf = {0, -rz, ry, rz, 0, -rx, -ry, rx, 0};
    for (int k = 0; k < 9; ++k) R[k] = c * identity[k] + c1 * rrt[k] + s * crossOf[k];
    if (jacobian == nullptr) return;
    const double drrt[3][9] = {{rx + rx, ry, rz, ry, 0, 0, rz, 0, 0},
                               {0, rx, 0, rx, ry + ry, rz, 0, rz, 0},
                               {0, 0, rx, 0, 0, ry, rx, ry, rz + rz}};
    const double dCross[3][9] = {
        {0, 0, 0, 0, 0, -1, 0, 1, 0}, {0, 0, 1, 0, 0, 0, -1, 0, 0}, {0, -1, 0, 1, 0, 0, 0, 0, 0}};
    for (int i = 0; i < 3; ++i) {
        const double ri = i == 0 ? rx : i == 1 ? ry : rz;
        const double a0 = -s * ri;
        const double a1 = (s - 2 * c1 * itheta) * ri;
        const double a2 = c1 * itheta;
        const double a3 = (c - s * itheta) * ri;
        const double a4 = s * itheta;
        for (int k = 0; k < 9; ++k) {
            jacobian[i][k] = a0 * identity[k] + a1 * rrt[k] + a2 * drrt[i][k] + a3 * crossOf[k] +
                             a4 * dCross[i][k];
        }
    }
}

// Rodrigues vector of the rotation matrix R (orthonormal), as cv::Rodrigues computes it,
// half turns included. Returns false within about 1e-4 rad of a half turn, where the vector's
// sign hangs on the rounding of near-zero elements.
bool vectorOf(const Vec9& R, double r[3]) {
    double rx = R[7] - R[5];
    double ry = R[2] - R[6];
    double rz = R[3] - R[1];
    const double s = std::sqrt((rx * rx + ry * ry + rz * rz) * 0.25);
    double c = (R[0] + R[4] + R[8] - 1) * 0.5;
    c = c > 1. ? 1. : c < -1. ? -1. : c;
    double theta = std::acos(c);
    if (s < 1e-5) {
        if (c > 0) {
            rx = ry = rz = 0;
        } else {
            double t = (R[0] + 1) * 0.5;
            rx = std::sqrt(std::max(t, 0.));
            t = (R[4] + 1) * 0.5;
            ry = std::sqrt(std::max(t, 0.)) * (R[1] < 0 ? -1. : 1.);
            t = (R[8] + 1) * 0.5;
            rz = std::sqrt(std::max(t, 0.)) * (R[2] < 0 ? -1. : 1.);
            if (std::abs(rx) < std::abs(ry) && std::abs(rx) < std::abs(rz) &&
                (R[5] > 0) != (ry * rz > 0)) {
                rz = -rz;
            }
            theta /= std::sqrt(rx * rx + ry * ry + rz * rz);
            rx *= theta;
            ry *= theta;
            rz *= theta;
        }
    } else {
        const double vth = theta / (2 * s);
        rx *= vth;
        ry *= vth;
        rz *= vth;
    }
    r[0] = rx;
    r[1] = ry;
    r[2] = rz;
    return !(s < 1e-4 && c < 0);
}

// The rotation nearest to m (its orthogonal polar factor, which cv::Rodrigues reaches through a
// singular value decomposition), by Newton's iteration; false for a matrix that is singular or
// has a negative determinant.
bool nearestRotation(Vec9 m, Vec9& R) {
    for (int iteration = 0; iteration < 30; ++iteration) {
        const double det = m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
                           m[2] * (m[3] * m[7] - m[4] * m[6]);
        if (!(det > 1e-12)) return false;
        // Inverse transpose = cofactor matrix / det.
        const Vec9 cof = {
            m[4] * m[8] - m[5] * m[7], m[5] * m[6] - m[3] * m[8], m[3] * m[7] - m[4] * m[6],
            m[2] * m[7] - m[1] * m[8], m[0] * m[8] - m[2] * m[6], m[1] * m[6] - m[0] * m[7],
            m[1] * m[5] - m[2] * m[4], m[2] * m[3] - m[0] * m[5], m[0] * m[4] - m[1] * m[3]};
        double change = 0;
        for (int k = 0; k < 9; ++k) {
            const double next = 0.5 * (m[k] + cof[k] / det);
            change = std::max(change, std::abs(next - m[k]));
            m[k] = next;
        }
        if (change < 1e-15) break;
    }
    R = m;
    return allFinite(R.data(), 9);
}

}  // namespace

PlanarPoseSolver::PlanarPoseSolver(const cv::Mat& camMatrix, const cv::Mat& distCoeff,
                                   const std::array<cv::Point3f, 4>& objectPoints)
    : m_objectPoints(objectPoints) {
    if (camMatrix.rows != 3 || camMatrix.cols != 3 || camMatrix.type() != CV_64FC1) {
        throw std::invalid_argument("PlanarPoseSolver: the camera matrix must be 3 x 3 CV_64FC1");
    }
    m_camMatrix = camMatrix.clone();
    m_distCoeff = distCoeff.clone();
    const cv::Matx33d K(m_camMatrix);
    m_fx = K(0, 0);
    m_fy = K(1, 1);
    m_cx = K(0, 2);
    m_cy = K(1, 2);
    const bool plainCamera = K(0, 1) == 0 && K(1, 0) == 0 && K(2, 0) == 0 && K(2, 1) == 0 &&
                             K(2, 2) == 1 && m_fx != 0 && m_fy != 0;
    bool noDistortion = true;
    if (!m_distCoeff.empty()) {
        cv::Mat coefficients;
        m_distCoeff.convertTo(coefficients, CV_64F);
        noDistortion = cv::countNonZero(coefficients != 0) == 0;
    }

    bool onPlane = true;
    m_centroid = cv::Point3d(0, 0, 0);
    for (const cv::Point3f& p : objectPoints) {
        onPlane = onPlane && p.z == 0;
        m_centroid += cv::Point3d(p);
    }
    m_centroid *= 0.25;
    double sxx = 0, sxy = 0, syy = 0;
    for (size_t i = 0; i < 4; ++i) {
        m_planePoints[i] =
            cv::Point2d(objectPoints[i].x - m_centroid.x, objectPoints[i].y - m_centroid.y);
        sxx += m_planePoints[i].x * m_planePoints[i].x;
        sxy += m_planePoints[i].x * m_planePoints[i].y;
        syy += m_planePoints[i].y * m_planePoints[i].y;
    }
    // Points on one line have no plane of their own: cv::solvePnP takes another branch.
    const bool spread = sxx * syy - sxy * sxy > 1e-9 * (sxx + syy) * (sxx + syy);
    m_direct = plainCamera && noDistortion && onPlane && spread;
}

bool PlanarPoseSolver::solve(const std::array<cv::Point2f, 4>& imagePoints, cv::Vec3d& rvec,
                             cv::Vec3d& tvec) const {
    if (solveDirect(imagePoints, rvec, tvec)) return true;
    rvec = cv::Vec3d();
    tvec = cv::Vec3d();
    return cv::solvePnP(m_objectPoints, imagePoints, m_camMatrix, m_distCoeff, rvec, tvec, false,
                        cv::SOLVEPNP_ITERATIVE);
}

void PlanarPoseSolver::project(const double param[6], const std::array<cv::Point2d, 4>& observed,
                               double residuals[8], double jacobian[8][6]) const {
    Vec9 R;
    double dRdr[3][9];
    rotationOf(param, R, jacobian != nullptr ? dRdr : nullptr);
    const double* t = param + 3;
    for (size_t i = 0; i < 4; ++i) {
        const double X = m_objectPoints[i].x;
        const double Y = m_objectPoints[i].y;
        const double Z = m_objectPoints[i].z;
        double x = R[0] * X + R[1] * Y + R[2] * Z + t[0];
        double y = R[3] * X + R[4] * Y + R[5] * Z + t[1];
        double z = R[6] * X + R[7] * Y + R[8] * Z + t[2];
        z = z != 0 ? 1. / z : 1;
        x *= z;
        y *= z;
        residuals[2 * i] = x * m_fx + m_cx - observed[i].x;
        residuals[2 * i + 1] = y * m_fy + m_cy - observed[i].y;
        if (jacobian == nullptr) continue;
        double* du = jacobian[2 * i];
        double* dv = jacobian[2 * i + 1];
        for (int j = 0; j < 3; ++j) {
            const double dx0 = X * dRdr[j][0] + Y * dRdr[j][1] + Z * dRdr[j][2];
            const double dy0 = X * dRdr[j][3] + Y * dRdr[j][4] + Z * dRdr[j][5];
            const double dz0 = X * dRdr[j][6] + Y * dRdr[j][7] + Z * dRdr[j][8];
            du[j] = m_fx * (z * (dx0 - x * dz0));
            dv[j] = m_fy * (z * (dy0 - y * dz0));
        }
        du[3] = m_fx * z;
        du[4] = 0;
        du[5] = m_fx * (-x * z);
        dv[3] = 0;
        dv[4] = m_fy * z;
        dv[5] = m_fy * (-y * z);
    }
}

bool PlanarPoseSolver::solveDirect(const std::array<cv::Point2f, 4>& imagePoints, cv::Vec3d& rvec,
                                   cv::Vec3d& tvec) const {
    if (!m_direct) return false;
    std::array<cv::Point2d, 4> observed;
    for (size_t i = 0; i < 4; ++i) observed[i] = cv::Point2d(imagePoints[i]);
    if (!allFinite(&observed[0].x, 8)) return false;

    // Start: the homography from the plane to the normalised image points, which the solver
    // estimates from single-precision copies of both.
    const double ifx = 1. / m_fx;
    const double ify = 1. / m_fy;
    double a[8][8];
    double b[8];
    for (size_t i = 0; i < 4; ++i) {
        const double X = static_cast<float>(m_planePoints[i].x);
        const double Y = static_cast<float>(m_planePoints[i].y);
        const double u = static_cast<float>((observed[i].x - m_cx) * ifx);
        const double v = static_cast<float>((observed[i].y - m_cy) * ify);
        const double rowU[8] = {X, Y, 1, 0, 0, 0, -X * u, -Y * u};
        const double rowV[8] = {0, 0, 0, X, Y, 1, -X * v, -Y * v};
        std::copy(rowU, rowU + 8, a[2 * i]);
        std::copy(rowV, rowV + 8, a[2 * i + 1]);
        b[2 * i] = u;
        b[2 * i + 1] = v;
    }
    double h[8];
    if (!solveLinear(a, b, h) || !allFinite(h, 8)) return false;
    // Columns of H = [h1 h2 h3], h(2,2) = 1.
    const double H[9] = {h[0], h[1], h[2], h[3], h[4], h[5], h[6], h[7], 1};
    const double n1 = std::sqrt(H[0] * H[0] + H[3] * H[3] + H[6] * H[6]);
    const double n2 = std::sqrt(H[1] * H[1] + H[4] * H[4] + H[7] * H[7]);
    const double s1 = 1. / std::max(n1, DBL_EPSILON);
    const double s2 = 1. / std::max(n2, DBL_EPSILON);
    const double s3 = 2. / std::max(n1 + n2, DBL_EPSILON);
    const double c1[3] = {H[0] * s1, H[3] * s1, H[6] * s1};
    const double c2[3] = {H[1] * s2, H[4] * s2, H[7] * s2};
    const double c3[3] = {c1[1] * c2[2] - c1[2] * c2[1], c1[2] * c2[0] - c1[0] * c2[2],
                          c1[0] * c2[1] - c1[1] * c2[0]};
    const Vec9 columns = {c1[0], c2[0], c3[0], c1[1], c2[1], c3[1], c1[2], c2[2], c3[2]};
    Vec9 R;
    if (!nearestRotation(columns, R)) return false;
    double param[6];
    if (!vectorOf(R, param)) return false;
    rotationOf(param, R, nullptr);
    // The plane was centred on the object points' centroid.
    param[3] = H[2] * s3 - (R[0] * m_centroid.x + R[1] * m_centroid.y + R[2] * m_centroid.z);
    param[4] = H[5] * s3 - (R[3] * m_centroid.x + R[4] * m_centroid.y + R[5] * m_centroid.z);
    param[5] = H[8] * s3 - (R[6] * m_centroid.x + R[7] * m_centroid.y + R[8] * m_centroid.z);
    if (!vectorOf(R, param) || !allFinite(param, 6)) return false;

    // Levenberg-Marquardt on the reprojection error, step for step as cv::solvePnP runs it.
    double J[8][6];
    double err[8];
    project(param, observed, err, J);
    int lambdaLg10 = kFirstLambdaLg10;
    double prevErrNorm = 0;
    for (int iteration = 0;;) {
        double JtJ[6][6];
        double JtErr[6];
        for (int i = 0; i < 6; ++i) {
            for (int j = 0; j < 6; ++j) {
                double sum = 0;
                for (int k = 0; k < 8; ++k) sum += J[k][i] * J[k][j];
                JtJ[i][j] = sum;
            }
            double sum = 0;
            for (int k = 0; k < 8; ++k) sum += J[k][i] * err[k];
            JtErr[i] = sum;
        }
        double prevParam[6];
        std::copy(param, param + 6, prevParam);
        auto step = [&]() {
            double damped[6][6];
            std::copy(&JtJ[0][0], &JtJ[0][0] + 36, &damped[0][0]);
            const double lambda = std::exp(lambdaLg10 * std::log(10.));
            for (int i = 0; i < 6; ++i) damped[i][i] *= 1. + lambda;
            double delta[6];
            if (!solveSymmetric(damped, JtErr, delta)) return false;
            for (int i = 0; i < 6; ++i) param[i] = prevParam[i] - delta[i];
            return true;
        };
        auto errorNorm = [&]() {
            double sum = 0;
            for (double e : err) sum += e * e;
            return std::sqrt(sum);
        };
        if (!step()) return false;
        if (iteration == 0) prevErrNorm = errorNorm();
        project(param, observed, err, nullptr);
        double errNorm = errorNorm();
        while (errNorm > prevErrNorm) {
            // Worse: damp harder and step again from the same point, until the damping runs out
            // (an unusual path, left to cv::solvePnP).
            if (++lambdaLg10 > kMaxLambdaLg10) return false;
            if (!step()) return false;
            project(param, observed, err, nullptr);
            errNorm = errorNorm();
        }
        lambdaLg10 = std::max(lambdaLg10 - 1, -16);
        double change = 0;
        double previous = 0;
        for (int i = 0; i < 6; ++i) {
            change += (param[i] - prevParam[i]) * (param[i] - prevParam[i]);
            previous += prevParam[i] * prevParam[i];
        }
        const double relativeStep = std::sqrt(change) / (std::sqrt(previous) + DBL_EPSILON);
        if (relativeStep < kMinRelativeStep) break;
        if (++iteration >= kMaxIterations) {
            const double turn2 = param[0] * param[0] + param[1] * param[1] + param[2] * param[2];
            if (relativeStep < kMaxRelativeLastStep && turn2 < CV_PI * CV_PI) break;
            return false;
        }
        if (!allFinite(param, 6)) return false;
        prevErrNorm = errNorm;
        project(param, observed, err, J);
    }
    if (!allFinite(param, 6)) return false;
    rvec = cv::Vec3d(param[0], param[1], param[2]);
    tvec = cv::Vec3d(param[3], param[4], param[5]);
    return true;
}

}  // namespace OpenCVVelmora
