// The .PRM and farea.dat are opened with retries while another process holds them:
// a holder that lets go during the waits is waited out, one that never does ends
// the open.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "board/board_writer.h"
#include "config/file_area_reader.h"
#include "config/prm_image.h"
#include "testing/held_file.h"
#include "testing/retry_wait.h"
#include "testing/temp_dir.h"

namespace tarnel {
namespace {

board::PrmSpec prmSpec() {
    board::PrmSpec spec;
    spec.indexDir = "C:\\IDX\\";
    spec.fileAreaData = "C:\\FAREA";
    return spec;
}

board::AreaSpec oneArea() {
    board::AreaSpec spec;
    spec.name = "A";
    spec.download = "C:\\FILES\\A\\";
    return spec;
}

TEST(HeldConfigTest, RetriesWhileAnotherProcessHoldsTheFile) {
    const struct {
        const char* name;  // in the board's root, drive C
        std::string bytes;
        unsigned waitMilliseconds;  // the retries of the file times this: 600 ms
        std::function<int()> open;  // 0 when opened and read as written
    } files[] = {
        {"MAX.PRM", board::encodePrm(prmSpec()), 40,
         [] {
             PrmImage image;
             return image.load("C:\\MAX.PRM");
         }},
        {"FAREA.DAT", board::encodeFareaDat({oneArea()}), 20,
         [] {
             FileAreaReader reader;
             const int result = reader.open("C:\\FAREA");
             if (result == 0) {
                 const FileAreaRecord* first = reader.next(true);
                 EXPECT_TRUE(first != nullptr && first->name() == "A");
                 EXPECT_EQ(reader.next(true), nullptr);
             }
             return result;
         }},
    };
    const struct {
        const char* what;
        bool released;
        int expected;
    } holders[] = {
        {"holder lets go during the waits", true, 0},
        {"holder never lets go", false, -1},
    };
    for (const auto& file : files) {
        SCOPED_TRACE(file.name);
        testing::TempDir tmp;
        const testing::DriveMapping drive('C', tmp.path());
        const testing::ScopedRetryWait wait(file.waitMilliseconds);
        board::writeHostFile(tmp / file.name, file.bytes);
        for (const auto& holder : holders) {
            SCOPED_TRACE(holder.what);
            const testing::HeldFile held(
                std::string("C:\\") + file.name,
                holder.released ? std::optional(std::chrono::milliseconds(100)) : std::nullopt);
            ASSERT_TRUE(held.held());
            EXPECT_EQ(file.open(), holder.expected);
        }
    }
}

}  // namespace
}  // namespace tarnel
