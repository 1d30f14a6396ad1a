// Line reading and file status at the rates the compile run needs.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "support/path.h"
#include "support/shared_open.h"

namespace tarnel {
namespace {

namespace fs = std::filesystem;

// The DOS name of a host path on drive C, which is the host root unless
// TARNEL_DRIVE_C maps it elsewhere.
std::string dosName(const fs::path& host) {
    std::string dos = "C:" + host.string();
    for (char& c : dos) {
        if (c == '/') c = '\\';
    }
    return dos;
}

// A scratch folder with a list of `lines` CR/LF lines like those of a real board.
class ListFixture {
  public:
    explicit ListFixture(int lines) {
        folder_ =
            fs::temp_directory_path() / ("tarnel-bench-" + std::to_string(std::random_device{}()));
        fs::create_directories(folder_);
        std::ofstream out(folder_ / "Files.Bbs", std::ios::binary);
        for (int i = 0; i < lines; ++i) {
            out << "FILE" << i % 10000 << ".ZIP  " << (i % 97) * 1111
                << "  A description of the file, "
                << "with some words\r\n";
            if (i % 5 == 0) out << "                               continued here\r\n";
        }
        out.close();
        std::ofstream(folder_ / "Data.Bin") << "x";
    }
    ~ListFixture() {
        std::error_code ec;
        fs::remove_all(folder_, ec);
    }

    std::string list() const { return dosName(folder_ / "Files.Bbs"); }
    const fs::path& folder() const { return folder_; }

  private:
    fs::path folder_;
};

void BM_ReadLine(benchmark::State& state) {
    const ListFixture fixture(static_cast<int>(state.range(0)));
    const std::string list = fixture.list();
    std::int64_t lines = 0;
    char buffer[1024];
    for (auto _ : state) {
        Stream in = openSharedStream(list, StreamMode::ReadText, ShareMode::DenyNone, 0);
        if (!in) {
            state.SkipWithError("cannot open the list through drive C");
            return;
        }
        while (const auto length = readLine(buffer, in)) {
            benchmark::DoNotOptimize(*length);
            ++lines;
        }
    }
    state.SetItemsProcessed(lines);
    state.SetBytesProcessed(
        static_cast<std::int64_t>(state.iterations()) *
        static_cast<std::int64_t>(fs::file_size(fixture.folder() / "Files.Bbs")));
}
BENCHMARK(BM_ReadLine)->Arg(200000)->Unit(benchmark::kMillisecond);

// fileStatus of a name given in the host's case (one stat) and in another case
// (the folder is searched).
void BM_FileStatus(benchmark::State& state) {
    const ListFixture fixture(1);
    const std::string path = dosName(fixture.folder() / (state.range(0) ? "DATA.BIN" : "Data.Bin"));
    for (auto _ : state) benchmark::DoNotOptimize(fileStatus(path));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FileStatus)->Arg(0)->Arg(1);

}  // namespace
}  // namespace tarnel
