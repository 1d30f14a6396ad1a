// Entries per second of FilesBbsReader::nextEntry over a large list in the page cache.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <system_error>

#include "filelist/files_bbs_reader.h"

namespace tarnel {
namespace {

inline constexpr int kListLines = 1000000;

// A generated list of typical lines: name, size, date and a 50-character
// description; every third entry has one continuation line. It is reached as
// C:\..., drive C being the host root while TARNEL_DRIVE_C is not set.
class GeneratedList {
  public:
    GeneratedList() {
        if (std::getenv("TARNEL_DRIVE_C") != nullptr) return;
        std::error_code error;
        folder_ = std::filesystem::temp_directory_path(error) /
                  ("tarnel-list-bench-" + std::to_string(std::random_device{}()));
        std::filesystem::create_directories(folder_, error);
        if (error) return;
        const std::filesystem::path file = folder_ / "FILES.BBS";
        std::ofstream out(file, std::ios::binary);
        char line[160];
        int lines = 0;
        for (int i = 0; lines < kListLines; ++i) {
            const int length = std::snprintf(
                line, sizeof line, "FILE%05d.ZIP  %7d  %02d-%02d-%02d  %-50.50s\r\n", i % 100000,
                1000 + (i * 7919) % 5000000, 1 + i % 12, 1 + i % 28, (80 + i % 40) % 100,
                "An archive of useful things for the board's users");
            out.write(line, length);
            ++lines;
            if (i % 3 == 0 && lines < kListLines) {
                out << "                               Continued: release notes inside\r\n";
                ++lines;
            }
        }
        out.close();
        if (!out) return;
        dosPath_ = "C:" + file.string();
        for (char& c : dosPath_) {
            if (c == '/') c = '\\';
        }
    }
    ~GeneratedList() {
        std::error_code error;
        if (!folder_.empty()) std::filesystem::remove_all(folder_, error);
    }

    const std::string& dosPath() const { return dosPath_; }

  private:
    std::filesystem::path folder_;
    std::string dosPath_;
};

// range(0): the date format (-1: the lines' size and date stay in the description;
// 0: they are read as the pair of a list-date area).
void BM_FilesBbsReaderNextEntry(benchmark::State& state) {
    static const GeneratedList list;
    if (list.dosPath().empty()) {
        state.SkipWithError("no list (TARNEL_DRIVE_C set, or the temporary folder not writable)");
        return;
    }
    const auto dateFormat = static_cast<std::int16_t>(state.range(0));
    std::int64_t entries = 0;
    for (auto _ : state) {
        FilesBbsReader reader(list.dosPath(), 144, 2048, 1024, ' ', 31, dateFormat);
        FileEntry entry;
        int result = reader.nextEntry(entry, true);
        while (result == 0) {
            ++entries;
            benchmark::DoNotOptimize(entry.listSize);
            result = reader.nextEntry(entry, false);
        }
        if (result != 1) {
            state.SkipWithError("the list could not be read");
            return;
        }
    }
    state.SetItemsProcessed(entries);
}
BENCHMARK(BM_FilesBbsReaderNextEntry)->Arg(0)->Arg(-1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tarnel
