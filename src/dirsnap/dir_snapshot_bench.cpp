// Listing a large download directory and looking every file of its list up.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "dirsnap/dir_snapshot.h"

namespace tarnel {
namespace {

namespace fs = std::filesystem;

// A folder of empty files under the host's temporary folder, reached through drive
// C (the host root when nothing maps it), with the names in list order.
class DownloadFolder {
  public:
    explicit DownloadFolder(int files) {
        host_ = fs::temp_directory_path() /
                ("tarnel-dirsnap-bench-" + std::to_string(std::random_device{}()));
        fs::create_directories(host_);
        dos_ = "C:" + host_.string();
        for (char& c : dos_) {
            if (c == '/') c = '\\';
        }
        std::mt19937 random(7);
        for (int i = 0; i < files; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "F%07d.%s", i, i % 2 ? "ZIP" : "LZH");
            std::ofstream(host_ / name).close();
            // Lists name their files in any case.
            for (char* c = name; *c != '\0'; ++c) {
                if (random() % 2 && *c >= 'A' && *c <= 'Z') *c = static_cast<char>(*c - 'A' + 'a');
            }
            listed_.emplace_back(name);
        }
        std::shuffle(listed_.begin(), listed_.end(), random);
    }
    ~DownloadFolder() {
        std::error_code ignored;
        fs::remove_all(host_, ignored);
    }
    const std::string& dosPath() const { return dos_; }
    const std::vector<std::string>& listed() const { return listed_; }

  private:
    fs::path host_;
    std::string dos_;
    std::vector<std::string> listed_;
};

void BM_SnapshotAndLookUpEveryFile(benchmark::State& state) {
    const DownloadFolder folder(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        DirSnapshot snapshot(folder.dosPath());
        std::size_t found = 0;
        for (const std::string& name : folder.listed()) {
            if (snapshot.lookup(name) != nullptr) ++found;
        }
        if (found != folder.listed().size()) state.SkipWithError("a file was not found");
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SnapshotAndLookUpEveryFile)->Arg(100'000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tarnel
