#include "detection/Marker.h"

#include <gtest/gtest.h>

TEST(MarkerTest, placeholder) {}
