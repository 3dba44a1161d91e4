#include "platform/capture/SyntheticRoom.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include <opencv2/core/utility.hpp>

namespace Velmora {
namespace {

// A small integer hash for the room's texture (deterministic, no state).
std::uint32_t Hash(std::int32_t a, std::int32_t b, std::uint32_t seed) {
    std::uint32_t h = static_cast<std::uint32_t>(a) * 0x8da6b343u ^
                      static_cast<std::uint32_t>(b) * 0xd8163841u ^ seed * 0xcb1ab31fu;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    return h;
}

std::int32_t Cell(float v, float cellSize) {
    return static_cast<std::int32_t>(std::floor(v / cellSize));
}

enum class Surface { Floor, Ceiling, SideWall, EndWall };  // side walls: x = const

// The colour of a room surface point. Everything stays light so that the detector's dark-region
// threshold never fires on the room.
cv::Vec4b RoomColour(Surface surface, const Vec3& p) {
    float grey;
    float warm = 0.0f;  // + reddish, - bluish
    switch (surface) {
        case Surface::Floor: {  // large light tiles with a faint speckle
            const bool odd = ((Cell(p.x, 0.5f) + Cell(p.z, 0.5f)) & 1) != 0;
            grey = odd ? 196.0f : 218.0f;
            grey += static_cast<float>(Hash(Cell(p.x, 0.05f), Cell(p.z, 0.05f), 1) % 9) - 4.0f;
            warm = 8.0f;
            break;
        }
        case Surface::Ceiling:
            grey = 236.0f;
            break;
        case Surface::SideWall:
        case Surface::EndWall: {  // lighter towards the top, soft vertical stripes
            const float along = (surface == Surface::SideWall) ? p.z : p.x;
            grey = 205.0f + 10.0f * std::clamp(p.y + 1.0f, 0.0f, 2.5f);
            grey += (Cell(along, 0.4f) & 1) ? 6.0f : 0.0f;
            grey += static_cast<float>(Hash(Cell(along, 0.08f), Cell(p.y, 0.08f), 2) % 7) - 3.0f;
            warm = -6.0f;
            break;
        }
    }
    const auto channel = [](float v) {
        return static_cast<std::uint8_t>(std::clamp(v, 0.0f, 255.0f));
    };
    return {channel(grey + warm), channel(grey), channel(grey - warm), 255};
}

}  // namespace

cv::Mat DrawRoom(const SyntheticRoom& room, const Vec3& position, const Quat& rotation,
                 cv::Size size, float f, float cx, float cy) {
    const int width = size.width, height = size.height;
    cv::Mat image(height, width, CV_8UC4);
    const glm::mat3 r = glm::mat3_cast(rotation);
    const Vec3& o = position;
    const float inf = std::numeric_limits<float>::infinity();
    // Ray of pixel (x, y): r * ((x - cx) / f, -(y - cy) / f, 1), built incrementally.
    const Vec3 stepX = r * Vec3(1.0f / f, 0.0f, 0.0f);
    const Vec3 stepY = r * Vec3(0.0f, -1.0f / f, 0.0f);
    const Vec3 origin = r * Vec3(-cx / f, cy / f, 1.0f);
    // Rows are independent, so they are filled in parallel; every pixel is a pure function of
    // the camera and its coordinates, so the result does not depend on the split.
    cv::parallel_for_(cv::Range(0, height), [&](const cv::Range& rows) {
        for (int y = rows.start; y < rows.end; ++y) {
            auto* row = image.ptr<cv::Vec4b>(y);
            const Vec3 rowStart = origin + stepY * static_cast<float>(y);
            for (int x = 0; x < width; ++x) {
                const Vec3 d = rowStart + stepX * static_cast<float>(x);
                const float tx = d.x > 0   ? (room.rightX - o.x) / d.x
                                 : d.x < 0 ? (room.leftX - o.x) / d.x
                                           : inf;
                const float ty = d.y > 0   ? (room.ceilingY - o.y) / d.y
                                 : d.y < 0 ? (room.floorY - o.y) / d.y
                                           : inf;
                const float tz = d.z > 0   ? (room.frontZ - o.z) / d.z
                                 : d.z < 0 ? (room.backZ - o.z) / d.z
                                           : inf;
                Surface surface;
                float t;
                if (ty <= tx && ty <= tz) {
                    surface = d.y < 0 ? Surface::Floor : Surface::Ceiling;
                    t = ty;
                } else {
                    surface = tx <= tz ? Surface::SideWall : Surface::EndWall;
                    t = std::min(tx, tz);
                }
                // Outside the room (t < 0) the walls are seen from behind; keep them plain.
                row[x] = t >= 0 && t < inf ? RoomColour(surface, o + d * t)
                                           : cv::Vec4b(220, 220, 220, 255);
            }
        }
    });
    return image;
}

}  // namespace Velmora
