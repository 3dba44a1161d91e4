/*
 * Checks that a log passes each entry, line breaks included, to the sinks registered at that
 * moment, and that sinks can leave at any time, even during a write.
 */
#include "platform/Log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace Velmora {
namespace {

using ::testing::ElementsAre;

TEST(LogTest, SinksReceiveEveryEntryUntilRemoved) {
    Log log;
    // Accepted without a sink, and not replayed to those added later.
    log.Write("before any sink");
    std::vector<std::string> seen;
    const int id = log.AddSink([&](std::string_view e) { seen.emplace_back(e); });
    {
        MemoryLogSink memory(log);
        log.Write("one");
        log.Write("two\nlines");
        EXPECT_THAT(memory.entries(), ElementsAre("one", "two\nlines"));
        memory.clear();
        EXPECT_TRUE(memory.entries().empty());
    }
    log.Write("three");  // the memory sink is gone: no dangling call
    log.RemoveSink(id);
    log.Write("four");
    EXPECT_THAT(seen, ElementsAre("one", "two\nlines", "three"));
}

TEST(LogTest, ASinkMayRemoveItselfWhileWriting) {
    Log log;
    int calls = 0;
    int id = 0;
    // The lambda captures id by reference because AddSink returns the value only after the lambda
    // exists.
    id = log.AddSink([&](std::string_view) {
        ++calls;
        log.RemoveSink(id);
    });
    log.Write("a");
    log.Write("b");
    EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace Velmora
