/*
 * Checks the geometry of the built-in quad, cube and axes, and the rule that each mesh object has
 * its own id. Vertices are reached through the index list, as a renderer would read them, and the
 * two solid shapes also go through a shared winding check that compares each triangle with its
 * first vertex's normal.
 */
#include "platform/Mesh.h"

#include <gtest/gtest.h>

namespace Velmora {
namespace {

// Front faces wind counter-clockwise on screen: in the left-handed scene that makes
// cross(b - a, c - a) point against the face's normal.
void ExpectFrontFacesWindAgainstNormals(const Mesh& mesh) {
    // Leaves the helper before the loop could read past the last full triangle. It ends only the
    // helper; the calling test goes on.
    ASSERT_EQ(mesh.indices.size() % 3, 0u);
    for (std::size_t i = 0; i < mesh.indices.size(); i += 3) {
        const Vec3 a = mesh.positions[mesh.indices[i]];
        const Vec3 b = mesh.positions[mesh.indices[i + 1]];
        const Vec3 c = mesh.positions[mesh.indices[i + 2]];
        const Vec3 n = mesh.normals[mesh.indices[i]];
        // The comparison is strict, so a triangle without area, whose cross product is zero, fails
        // as well.
        EXPECT_LT(glm::dot(glm::cross(b - a, c - a), n), 0.0f) << "triangle " << i / 3;
    }
}

TEST(MeshTest, QuadFacesMinusZWithUvsFromBottomLeft) {
    const auto quad = Mesh::Quad();
    ASSERT_EQ(quad->positions.size(), 4u);
    ASSERT_EQ(quad->uvs.size(), 4u);
    EXPECT_EQ(quad->indices.size(), 6u);
    for (std::size_t i = 0; i < 4; ++i) {
        const Vec3 p = quad->positions[i];
        EXPECT_EQ(p.z, 0.0f);
        EXPECT_EQ(std::abs(p.x), 0.5f);
        EXPECT_EQ(std::abs(p.y), 0.5f);
        // The corner (-0.5, -0.5) gets uv (0, 0) and (0.5, 0.5) gets (1, 1). Halves are exact in
        // binary, so no tolerance is needed.
        EXPECT_EQ(quad->uvs[i], Vec2(p.x + 0.5f, p.y + 0.5f));
        EXPECT_EQ(quad->normals[i], Vec3(0, 0, -1));
    }
    ExpectFrontFacesWindAgainstNormals(*quad);
}

TEST(MeshTest, CubeHasOutwardFacesOfSideOne) {
    const auto cube = Mesh::Cube();
    // Each of the six faces has four vertices of its own, because a shared corner could hold only
    // one normal. Two triangles per face give 6 * 2 * 3 = 36 indices.
    ASSERT_EQ(cube->positions.size(), 24u);
    EXPECT_EQ(cube->indices.size(), 36u);
    ASSERT_EQ(cube->normals.size(), 24u);
    for (std::size_t i = 0; i < 24; ++i) {
        const Vec3 p = cube->positions[i];
        // A largest coordinate of 0.5 puts the vertex on the surface; the dot product below would
        // be -0.5 for a normal pointing inward.
        EXPECT_EQ(glm::max(std::abs(p.x), glm::max(std::abs(p.y), std::abs(p.z))), 0.5f);
        EXPECT_FLOAT_EQ(glm::dot(p, cube->normals[i]), 0.5f);  // on the face, normal outward
    }
    ExpectFrontFacesWindAgainstNormals(*cube);
}

TEST(MeshTest, AxesAreColouredLines) {
    const auto axes = Mesh::Axes();
    EXPECT_EQ(axes->topology, Mesh::Topology::Lines);
    ASSERT_EQ(axes->indices.size(), 6u);
    ASSERT_EQ(axes->colors.size(), axes->positions.size());
    for (int axis = 0; axis < 3; ++axis) {
        // Each line takes two indices, so axis 2 reads entries 4 and 5.
        const Vec3 from = axes->positions[axes->indices[2 * axis]];
        const Vec3 to = axes->positions[axes->indices[2 * axis + 1]];
        Vec3 unit(0.0f);
        unit[axis] = 1.0f;
        EXPECT_EQ(from, Vec3(0.0f));
        EXPECT_EQ(to, unit);
        // The tip's colour repeats its direction: red for x, green for y, blue for z.
        EXPECT_EQ(axes->colors[axes->indices[2 * axis + 1]], Vec4(unit, 1.0f));
    }
}

TEST(MeshTest, EveryMeshHasItsOwnId) {
    const auto a = Mesh::Quad();
    const auto b = Mesh::Quad();
    EXPECT_NE(a->id(), b->id());
    Mesh copy = *a;
    EXPECT_NE(copy.id(), a->id());
    EXPECT_EQ(copy.positions, a->positions);
    Mesh assigned;
    const std::uint64_t before = assigned.id();
    // Assignment must give an id that is neither the source's nor the target's earlier one, so an
    // id already seen cannot stand for the new contents.
    assigned = *b;
    EXPECT_NE(assigned.id(), b->id());
    EXPECT_NE(assigned.id(), before);
}

}  // namespace
}  // namespace Velmora
