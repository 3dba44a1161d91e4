/*
 * Draws the benchmark frames together with their ground truth, and pictures that hold no marker.
 * makeScene takes camera and poses from a layout, draws one marker picture per pose and derives
 * the truth by projecting the same pose through the same camera. Lighting, noise or blur is
 * applied last, to the finished frame, so the truth describes the undisturbed geometry. Fixed
 * seeds make repeated calls comparable.
 */
#include "RobustScenes.h"

#include <opencv2/imgproc.hpp>

#include "BenchFrames.h"
#include "tests/support/MarkerScene.h"

namespace VelmoraBench {

const char* sceneName(SceneKind kind) {
    switch (kind) {
        case SceneKind::Clean:
            return "clean";
        case SceneKind::UnevenLight:
            return "uneven light";
        case SceneKind::Dim:
            return "dim";
        case SceneKind::Small:
            return "small markers";
        case SceneKind::MotionBlur:
            return "motion blur";
    }
    return "?";
}

const std::vector<SceneKind>& allSceneKinds() {
    // Callers pick scenes by position in this list, so reordering it changes what their scene
    // numbers mean.
    static const std::vector<SceneKind> kinds = {SceneKind::Clean, SceneKind::UnevenLight,
                                                 SceneKind::Dim, SceneKind::Small,
                                                 SceneKind::MotionBlur};
    return kinds;
}

SceneFrame makeScene(SceneKind kind, const cv::aruco::Dictionary& dictionary) {
    const bool small = kind == SceneKind::Small;
    const FrameLayout layout =
        makeLayout(small ? cv::Size(1280, 720) : cv::Size(640, 480), small ? 64 : 16);
    std::vector<PeerMarkerPicture> pictures;
    // One border cell on each side of the data: a 5 x 5 marker has 7 cells, drawn 84 px wide at 12
    // px each.
    const int cells = dictionary.markerSize + 2;
    SceneFrame scene;
    scene.camMatrix = layout.camMatrix;
    scene.poses = layout.poses;
    for (std::size_t i = 0; i < layout.poses.size(); ++i) {
        cv::Mat marker;
        cv::aruco::drawMarker(cv::makePtr<cv::aruco::Dictionary>(dictionary), static_cast<int>(i),
                              cells * 12, marker, 1);
        PeerMarkerPicture picture;
        // The white margin is one cell wide, making the 84 px marker a 108 px picture; the inset
        // below repeats that 12 and must change with it.
        cv::copyMakeBorder(marker, picture.grey, 12, 12, 12, 12, cv::BORDER_CONSTANT,
                           cv::Scalar(255));
        picture.inset = 12;
        pictures.push_back(picture);
        const VelmoraTest::Quad q = VelmoraTest::projectCorners(layout.poses[i], layout.camMatrix);
        float side = 0;
        // Averages the four projected edges, the modulo closing the outline: edges of 50, 54, 50
        // and 54 px give 52.
        for (int k = 0; k < 4; ++k) side += static_cast<float>(cv::norm(q[k] - q[(k + 1) % 4])) / 4;
        scene.truth.push_back({static_cast<int>(i), (q[0] + q[1] + q[2] + q[3]) * 0.25f, side});
    }
    scene.rgba = renderPictures(layout, pictures);
    switch (kind) {
        case SceneKind::UnevenLight:
            VelmoraTest::applyUnevenLight(scene.rgba, 0.25);
            break;
        case SceneKind::Dim:
            VelmoraTest::applyExposure(scene.rgba, 0.15, 1.5, 3);
            break;
        case SceneKind::MotionBlur:
            VelmoraTest::applyMotionBlur(scene.rgba, 5, 30);
            break;
        default:
            break;
    }
    return scene;
}

std::vector<std::pair<std::string, cv::Mat>> markerFreePictures(cv::Size size) {
    std::vector<std::pair<std::string, cv::Mat>> pictures;
    // The offsets keep the seeds apart (1 to 8, 51 to 58, 91 to 98), so the dimmed and shaded
    // pictures are not copies of the plain ones.
    for (std::uint32_t seed = 1; seed <= 8; ++seed) {
        pictures.emplace_back("clutter", VelmoraTest::clutterBackground(size, seed));
        cv::Mat dim = VelmoraTest::clutterBackground(size, seed + 50);
        VelmoraTest::applyExposure(dim, 0.15, 1.5, seed);
        pictures.emplace_back("dim clutter", dim);
        cv::Mat shaded = VelmoraTest::clutterBackground(size, seed + 90);
        VelmoraTest::applyUnevenLight(shaded, 0.25);
        pictures.emplace_back("unevenly lit clutter", shaded);
    }
    cv::Mat checkerboard = VelmoraTest::plainBackground(size, 230);
    // The height must be at least 10, so that the squares have a nonzero side and the loops
    // advance. At 640 x 480 a square is 48 px and the last column is cut off by the frame.
    const int square = size.height / 10;
    for (int r = 0; r * square < size.height; ++r)
        for (int c = 0; c * square < size.width; ++c)
            if ((r + c) % 2 == 0)
                cv::rectangle(checkerboard, cv::Rect(c * square, r * square, square, square),
                              cv::Scalar(15, 15, 15, 255), cv::FILLED);
    pictures.emplace_back("checkerboard", checkerboard);
    cv::Mat text = VelmoraTest::plainBackground(size, 235);
    // Baselines lie 32 px apart, 15 of them at a height of 480, cycling through four font faces.
    for (int line = 0; line * 32 + 30 < size.height; ++line)
        cv::putText(text, "Velmora 0123 |#| [ ] QUADS mmm", cv::Point(10, 30 + line * 32),
                    cv::FONT_HERSHEY_SIMPLEX + (line % 4), 0.9, cv::Scalar(10, 10, 10, 255), 2);
    pictures.emplace_back("text", text);
    return pictures;
}

}  // namespace VelmoraBench
