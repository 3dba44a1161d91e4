// The frame loop's cost per frame and its heap traffic, for an empty scene and for a scene of 100
// objects (components updating transforms, tasks waiting frames and seconds). Stepping must not
// allocate once the scene is warm: the counters report allocations per frame and the net growth
// of live heap bytes. The heap is counted by replacing the global operator new and delete in this
// executable only.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "platform/Engine.h"
#include "platform/Ui.h"

namespace {

std::atomic<std::uint64_t> allocations{0};
std::atomic<std::int64_t> liveBytes{0};

// Each block carries its size in front, so deletes without a size can be counted too.
constexpr std::size_t kHeader = alignof(std::max_align_t);

// Out of line: inlined into operator delete, GCC mistakes the header arithmetic for a mismatch.
[[gnu::noinline]] void* CountedAlloc(std::size_t size) {
    void* block = std::malloc(size + kHeader);
    if (!block) return nullptr;
    *static_cast<std::size_t*>(block) = size;
    allocations.fetch_add(1, std::memory_order_relaxed);
    liveBytes.fetch_add(static_cast<std::int64_t>(size), std::memory_order_relaxed);
    return static_cast<char*>(block) + kHeader;
}

[[gnu::noinline]] void CountedFree(void* p) {
    if (!p) return;
    void* block = static_cast<char*>(p) - kHeader;
    liveBytes.fetch_sub(static_cast<std::int64_t>(*static_cast<std::size_t*>(block)),
                        std::memory_order_relaxed);
    std::free(block);
}

}  // namespace

void* operator new(std::size_t size) {
    if (void* p = CountedAlloc(size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    if (void* p = CountedAlloc(size)) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return CountedAlloc(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return CountedAlloc(size);
}
void operator delete(void* p) noexcept { CountedFree(p); }
void operator delete[](void* p) noexcept { CountedFree(p); }
void operator delete(void* p, std::size_t) noexcept { CountedFree(p); }
void operator delete[](void* p, std::size_t) noexcept { CountedFree(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { CountedFree(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { CountedFree(p); }

namespace {

using namespace Velmora;

class Spinner : public ComponentOf<Spinner> {
public:
    void Update() override {
        transform().localRotation = AngleAxis(1.0f, {0, 1, 0}) * transform().localRotation;
        benchmark::DoNotOptimize(transform().LocalToWorldMatrix());
    }
};

class Pulser : public ComponentOf<Pulser> {
public:
    void Start() override { StartTask(Pulse()); }

private:
    Task Pulse() {
        for (;;) {
            co_await NextFrame{};
            object().transform().localScale *= 1.0f;
            co_await WaitForSeconds{0.1};
        }
    }
};

// 100 objects: 10 roots with 9 children each, a spinner on every object, a pulsing task on every
// tenth, a button panel on the first root.
void BuildHundred(Scene& scene) {
    for (int r = 0; r < 10; ++r) {
        SceneObject& root = scene.CreateObject("Root" + std::to_string(r));
        root.AddComponent<Spinner>();
        root.AddComponent<Pulser>();
        for (int c = 0; c < 9; ++c) {
            SceneObject& child = root.CreateChild("Child" + std::to_string(c));
            child.transform().localPosition = {static_cast<float>(c), 0, 1};
            child.AddComponent<Spinner>();
        }
    }
    scene.roots().front()->AddComponent<ButtonPanel>().buttons.push_back({"Back", [] {}});
}

struct HeapMark {
    std::uint64_t allocations;
    std::int64_t liveBytes;
    static HeapMark Now() { return {::allocations.load(), ::liveBytes.load()}; }
};

void Report(benchmark::State& state, const HeapMark& before, std::int64_t frames) {
    const HeapMark after = HeapMark::Now();
    state.counters["allocs_per_frame"] =
        static_cast<double>(after.allocations - before.allocations) / static_cast<double>(frames);
    state.counters["heap_growth_bytes"] = static_cast<double>(after.liveBytes - before.liveBytes);
    state.counters["frames"] = static_cast<double>(frames);
}

std::unique_ptr<Engine> MakeEngine(bool hundred) {
    auto engine = std::make_unique<Engine>();
    if (hundred) {
        engine->RegisterScreen("Hundred", BuildHundred);
        engine->LoadScreen("Hundred");
    }
    // Warm up: the build, first-frame calls and the reusable lists' first growth.
    for (int i = 0; i < 10; ++i) engine->Step();
    return engine;
}

// Per-frame cost, one Step per iteration.
void BM_Step(benchmark::State& state) {
    auto engine = MakeEngine(state.range(0) != 0);
    const HeapMark before = HeapMark::Now();
    for (auto _ : state) engine->Step();
    Report(state, before, state.iterations());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Step)->ArgName("hundred_objects")->Arg(0)->Arg(1);

// The quality bar's run: 10,000 frames in one go, with the heap measured across all of them.
void BM_TenThousandFrames(benchmark::State& state) {
    constexpr std::int64_t kFrames = 10000;
    for (auto _ : state) {
        state.PauseTiming();
        auto engine = MakeEngine(state.range(0) != 0);
        const HeapMark before = HeapMark::Now();
        state.ResumeTiming();
        for (std::int64_t i = 0; i < kFrames; ++i) engine->Step();
        state.PauseTiming();
        Report(state, before, kFrames);
        engine.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_TenThousandFrames)
    ->ArgName("hundred_objects")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
