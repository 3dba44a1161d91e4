/*
 * Checks that an event calls its listeners in the order they were added, before Invoke returns,
 * and that listeners may add others during a raise.
 */
#include "platform/Event.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Velmora {
namespace {

using ::testing::ElementsAre;

TEST(EventTest, InvokeCallsEveryListenerInOrderBeforeReturning) {
    Event<int> event;
    std::vector<std::string> calls;
    event.AddListener([&](int v) { calls.push_back("a" + std::to_string(v)); });
    event.AddListener([&](int v) { calls.push_back("b" + std::to_string(v)); });
    event.Invoke(1);
    EXPECT_THAT(calls, ElementsAre("a1", "b1"));
    event.RemoveAllListeners();
    event.Invoke(2);
    EXPECT_EQ(event.ListenerCount(), 0u);
    EXPECT_EQ(calls.size(), 2u);
}

TEST(EventTest, ListenersAddedWhileRaisingRunFromTheNextRaise) {
    Event<> event;
    int late = 0;
    event.AddListener([&] {
        // Enough additions to reallocate the list while this listener runs.
        for (int i = 0; i < 10; ++i) event.AddListener([&] { ++late; });
    });
    event.Invoke();
    EXPECT_EQ(late, 0);
    // Runs the ten listeners added by the first raise. The outer listener adds ten more meanwhile,
    // which wait in turn, so late is 10 and not 20.
    event.Invoke();
    EXPECT_EQ(late, 10);
}

}  // namespace
}  // namespace Velmora
