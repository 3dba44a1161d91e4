#include "platform/Log.h"

#include <algorithm>

namespace Velmora {

void Log::Write(std::string_view entry) {
    // By index: a sink may add or remove sinks while it runs.
    for (std::size_t i = 0; i < sinks_.size(); ++i) {
        Sink sink = sinks_[i].second;
        sink(entry);
    }
}

int Log::AddSink(Sink sink) {
    const int id = nextId_++;
    sinks_.emplace_back(id, std::move(sink));
    return id;
}

void Log::RemoveSink(int id) {
    std::erase_if(sinks_, [id](const auto& entry) { return entry.first == id; });
}

MemoryLogSink::MemoryLogSink(Log& log)
    : log_(log),
      id_(log.AddSink([this](std::string_view entry) { entries_.emplace_back(entry); })) {}

MemoryLogSink::~MemoryLogSink() { log_.RemoveSink(id_); }

}  // namespace Velmora
