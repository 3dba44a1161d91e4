#pragma once
// The debug log: plain lines, no levels or time stamps. One Write() is one log entry; an entry may
// hold several text lines (a matrix is logged as a label plus four rows). Sinks receive every entry
// synchronously; tests read MemoryLogSink, the launcher writes entries to stdout.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace Velmora {

class Log {
public:
    using Sink = std::function<void(std::string_view entry)>;

    void Write(std::string_view entry);
    // Returns an id for RemoveSink.
    int AddSink(Sink sink);
    void RemoveSink(int id);

private:
    std::vector<std::pair<int, Sink>> sinks_;
    int nextId_ = 1;
};

// Keeps every entry in order; handy for tests.
class MemoryLogSink {
public:
    explicit MemoryLogSink(Log& log);
    ~MemoryLogSink();
    MemoryLogSink(const MemoryLogSink&) = delete;
    MemoryLogSink& operator=(const MemoryLogSink&) = delete;

    const std::vector<std::string>& entries() const { return entries_; }
    void clear() { entries_.clear(); }

private:
    Log& log_;
    int id_;
    std::vector<std::string> entries_;
};

}  // namespace Velmora
