#pragma once
// Small scene pieces shared by the render tests: pictures with a pattern that shows any flip or
// shift, and the cameras and objects of an AR scene.
#include <memory>

#include <opencv2/core.hpp>

#include "platform/Camera.h"
#include "platform/Math.h"
#include "platform/MeshRenderer.h"
#include "platform/Scene.h"
#include "platform/SceneObject.h"
#include "platform/Texture2D.h"

namespace Velmora::testing {

// Every pixel differs from its neighbours: r grows to the right, g downwards, b checkers.
inline cv::Mat PatternPicture(int width, int height) {
    cv::Mat rgba(height, width, CV_8UC4);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            rgba.at<cv::Vec4b>(y, x) =
                cv::Vec4b(static_cast<uchar>(x * 255 / std::max(1, width - 1)),
                          static_cast<uchar>(y * 255 / std::max(1, height - 1)),
                          static_cast<uchar>(((x / 3 + y / 3) % 2) * 255), 255);
        }
    }
    return rgba;
}

inline std::shared_ptr<Texture2D> TextureOf(const cv::Mat& rgba) {
    auto texture = std::make_shared<Texture2D>(rgba.cols, rgba.rows);
    MatToTexture(rgba, *texture);
    return texture;
}

inline std::shared_ptr<Texture2D> SolidTexture(int width, int height, cv::Vec4b colour) {
    return TextureOf(cv::Mat(height, width, CV_8UC4, cv::Scalar(colour)));
}

constexpr int kPreviewLayer = 8;

// The preview of an AR scene: a unit quad scaled to the picture, on its own layer, filmed by an
// orthographic camera whose half-height shows the picture's full height.
inline SceneObject& AddPreview(Scene& scene, const std::shared_ptr<Texture2D>& picture) {
    SceneObject& quad = scene.CreateObject("Quad");
    quad.transform().localScale = Vec3(picture->width(), picture->height(), 1.0f);
    auto& renderer = quad.AddComponent<MeshRenderer>();
    renderer.mesh = Mesh::Quad();
    renderer.material.mainTexture = picture;
    renderer.material.lit = false;
    renderer.layer = kPreviewLayer;

    SceneObject& main = scene.CreateObject("Main Camera");
    main.transform().localPosition = Vec3(0.0f, 0.0f, -100.0f);
    auto& camera = main.AddComponent<Camera>();
    camera.orthographic = true;
    camera.orthographicSize = picture->height() * 0.5f;
    camera.cullingMask = 1u << kPreviewLayer;
    camera.depth = 0.0f;
    return quad;
}

// A perspective camera drawn over the preview (depth-only clear), seeing layer 0.
inline Camera& AddArCamera(Scene& scene, const Vec3& position, const Quat& rotation) {
    SceneObject& object = scene.CreateObject("ARCamera");
    object.transform().localPosition = position;
    object.transform().localRotation = rotation;
    auto& camera = object.AddComponent<Camera>();
    camera.fieldOfView = 50.0f;
    camera.clearFlags = CameraClear::DepthOnly;
    camera.cullingMask = 1u;
    camera.depth = 1.0f;
    return camera;
}

inline MeshRenderer& AddCube(SceneObject& object, const Vec4& colour, bool lit = false) {
    auto& renderer = object.AddComponent<MeshRenderer>();
    renderer.mesh = Mesh::Cube();
    renderer.material.color = colour;
    renderer.material.lit = lit;
    return renderer;
}

inline cv::Vec4b Rgba(const Vec4& c) {
    return cv::Vec4b(
        static_cast<uchar>(c.r * 255.0f + 0.5f), static_cast<uchar>(c.g * 255.0f + 0.5f),
        static_cast<uchar>(c.b * 255.0f + 0.5f), static_cast<uchar>(c.a * 255.0f + 0.5f));
}

inline int MaxChannelDifference(const cv::Vec4b& a, const cv::Vec4b& b) {
    int d = 0;
    for (int i = 0; i < 4; ++i) d = std::max(d, std::abs(int(a[i]) - int(b[i])));
    return d;
}

}  // namespace Velmora::testing
