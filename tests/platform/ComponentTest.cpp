/*
 * Checks the name a component reports for itself and how it behaves before it belongs to an
 * object.
 */
#include "platform/Component.h"

#include <gtest/gtest.h>

#include "platform/Camera.h"
#include "platform/MeshRenderer.h"
#include "platform/Ui.h"

namespace VelmoraTest {
namespace Nested {
// Passes itself to ComponentOf, so its reported name must keep the template argument while losing
// both namespaces.
template <class T>
struct Generic : Velmora::ComponentOf<Generic<T>> {};
}  // namespace Nested
}  // namespace VelmoraTest

namespace Velmora {
namespace {

struct Local : ComponentOf<Local> {};

TEST(ComponentTest, TypeNameDropsNamespaces) {
    EXPECT_EQ(Camera().TypeName(), "Camera");
    EXPECT_EQ(MeshRenderer().TypeName(), "MeshRenderer");
    EXPECT_EQ(Local().TypeName(), "Local");
    EXPECT_EQ(VelmoraTest::Nested::Generic<int>().TypeName(), "Generic<int>");
    // Binding to a const reference keeps the temporary alive until the test ends.
    const Component& base = ButtonPanel();
    EXPECT_EQ(base.TypeName(), "ButtonPanel");  // the dynamic type
}

TEST(ComponentTest, AnUnattachedComponentHasNoObject) {
    Local loose;
    EXPECT_FALSE(loose.attached());
    EXPECT_THROW(loose.object(), std::logic_error);
    EXPECT_THROW(loose.engine(), std::logic_error);
}

}  // namespace
}  // namespace Velmora
