/*
 * Provides gtest predicates for vectors and quaternions whose failures show the values compared.
 * Both Near overloads reduce their arguments to one distance and leave the verdict and message to
 * `within`, which picks the matching `text` overload. SameRotation judges by dot product instead.
 */
#include "MathExpect.h"

#include <cmath>
#include <sstream>
#include <string>

namespace VelmoraTest {

namespace {

std::string text(const Velmora::Vec3& v) {
    std::ostringstream out;
    out << "(" << v.x << ", " << v.y << ", " << v.z << ")";
    return out.str();
}

std::string text(const Velmora::Quat& q) {
    std::ostringstream out;
    out << "(x " << q.x << ", y " << q.y << ", z " << q.z << ", w " << q.w << ")";
    return out.str();
}

template <class T>
::testing::AssertionResult within(const T& actual, const T& expected, float distance,
                                  float tolerance) {
    // The limit itself passes, while a NaN distance compares false and so fails.
    if (distance <= tolerance) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << text(actual) << " is " << distance << " from "
                                         << text(expected) << " (tolerance " << tolerance << ")";
}

}  // namespace

::testing::AssertionResult Near(const Velmora::Vec3& actual, const Velmora::Vec3& expected,
                                float tolerance) {
    return within(actual, expected, glm::length(actual - expected), tolerance);
}

::testing::AssertionResult Near(const Velmora::Quat& actual, const Velmora::Quat& expected,
                                float tolerance) {
    const Velmora::Vec4 a(actual.x, actual.y, actual.z, actual.w);
    const Velmora::Vec4 e(expected.x, expected.y, expected.z, expected.w);
    // Components are compared as a plain 4-vector, so a unit q and -q are 2 apart.
    return within(actual, expected, glm::length(a - e), tolerance);
}

::testing::AssertionResult SameRotation(const Velmora::Quat& actual, const Velmora::Quat& expected,
                                        float tolerance) {
    for (const Velmora::Quat* q : {&actual, &expected}) {
        // Lengths come first because the dot product is meaningful only for unit quaternions:
        // lengths 2 and 0.5 could also give 1.
        if (std::abs(glm::length(*q) - 1.0f) > tolerance) {
            return ::testing::AssertionFailure()
                   << text(*q) << " is not a unit quaternion (length " << glm::length(*q) << ")";
        }
    }
    // The absolute value makes q and -q equal. The dot is the cosine of half the angle between the
    // rotations, so 1e-5 admits about 0.5 degrees.
    const float dot = std::abs(glm::dot(actual, expected));
    if (std::abs(dot - 1.0f) <= tolerance) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << text(actual) << " and " << text(expected) << " are different rotations (|dot| " << dot
           << ", tolerance " << tolerance << ")";
}

}  // namespace VelmoraTest
