// Sorting and writing the global index of a large file base, and merging it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

#include "index/index_accumulator.h"

namespace tarnel {
namespace {

namespace fs = std::filesystem;

// A scratch folder under the host's temporary folder, reached through drive C (the
// host root when nothing maps it).
class ScratchFolder {
  public:
    ScratchFolder() {
        host_ = fs::temp_directory_path() /
                ("tarnel-index-bench-" + std::to_string(std::random_device{}()));
        fs::create_directories(host_);
        dos_ = "C:" + host_.string();
        for (char& c : dos_) {
            if (c == '/') c = '\\';
        }
    }
    ~ScratchFolder() {
        std::error_code ignored;
        fs::remove_all(host_, ignored);
    }
    std::string dosPath(std::string_view name) const { return dos_ + "\\" + std::string(name); }

  private:
    fs::path host_;
    std::string dos_;
};

// Names like a real file base: 8.3 names, many shared across areas.
void fill(IndexAccumulator& index, std::uint32_t entries, std::uint16_t areas, unsigned seed) {
    std::mt19937 random(seed);
    static const char* const kExtensions[] = {"ZIP", "LZH", "ARJ", "TXT", "EXE", "RAR", "GIF"};
    std::vector<std::uint16_t> records(areas, 0);
    for (std::uint32_t i = 0; i < entries; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "%c%c%06u.%s", 'a' + static_cast<int>(random() % 26),
                      'A' + static_cast<int>(random() % 26),
                      static_cast<unsigned>(random() % 400000), kExtensions[random() % 7]);
        const auto area = static_cast<std::uint16_t>(random() % areas);
        index.addEntry(name, area, records[area]++);
    }
}

void BM_WriteGlobalIndex(benchmark::State& state) {
    ScratchFolder scratch;
    IndexAccumulator index;
    fill(index, static_cast<std::uint32_t>(state.range(0)), 2000, 1);
    const std::string maxFiles = scratch.dosPath("MaxFiles.Idx");
    const std::string uniFiles = scratch.dosPath("UniFiles.Idx");
    for (auto _ : state) {
        if (index.writeIndex(0, maxFiles, uniFiles) != 0) state.SkipWithError("write failed");
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_WriteGlobalIndex)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

// A selective run over half of 2000 areas, merged into an index of a million entries.
void BM_MergeGlobalIndex(benchmark::State& state) {
    ScratchFolder scratch;
    const std::string maxFiles = scratch.dosPath("MaxFiles.Idx");
    const std::string uniFiles = scratch.dosPath("UniFiles.Idx");
    {
        IndexAccumulator full;
        fill(full, static_cast<std::uint32_t>(state.range(0)), 2000, 2);
        if (full.writeIndex(0, maxFiles, uniFiles) != 0) state.SkipWithError("setup failed");
    }
    IndexAccumulator run;
    for (std::uint16_t area = 0; area < 2000; area += 2) run.addAreaNumber(area);
    IndexAccumulator sample;
    fill(sample, static_cast<std::uint32_t>(state.range(0)) / 2, 1000, 3);
    for (std::uint32_t i = 0; i < sample.entryCount(); ++i) {
        const IndexEntry& e = sample.entry(i);
        run.addEntry(std::string_view(e.name.data(), e.name.size()),
                     static_cast<std::uint16_t>(e.areaNumber * 2), e.recordNumber);
    }
    for (auto _ : state) {
        if (run.writeIndex(kMergeWithExisting, maxFiles, uniFiles) != 0) {
            state.SkipWithError("merge failed");
        }
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_MergeGlobalIndex)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

// The whole index of a run after its areas: each area's own index written first (a
// sorted run), then the global files from the merge of the runs, on one thread or
// two (the second argument).
void BM_WholeIndexFromAreaRuns(benchmark::State& state) {
    ScratchFolder scratch;
    const auto entries = static_cast<std::uint32_t>(state.range(0));
    constexpr std::uint32_t kPerArea = 500;
    IndexAccumulator source;
    fill(source, entries, 1, 4);
    IndexAccumulator index;
    index.setThreads(static_cast<unsigned>(state.range(1)));
    const std::string areaIndex = scratch.dosPath("FILES.IDX");
    for (std::uint32_t first = 0; first < entries; first += kPerArea) {
        const auto area = static_cast<std::uint16_t>(first / kPerArea);
        index.addAreaNumber(area);
        for (std::uint32_t i = first; i < std::min(entries, first + kPerArea); ++i) {
            const IndexEntry& e = source.entry(i);
            index.addEntry(std::string_view(e.name.data(), e.name.size()), area,
                           static_cast<std::uint16_t>(i - first));
        }
        if (index.writeIndex(static_cast<std::int32_t>(first), areaIndex, std::nullopt) != 0) {
            state.SkipWithError("area index failed");
        }
    }
    const std::string maxFiles = scratch.dosPath("MaxFiles.Idx");
    const std::string uniFiles = scratch.dosPath("UniFiles.Idx");
    for (auto _ : state) {
        if (index.writeIndex(0, maxFiles, uniFiles) != 0) state.SkipWithError("write failed");
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_WholeIndexFromAreaRuns)
    ->Args({200'000, 1})
    ->Args({200'000, 2})
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tarnel
