/*
 * Runs startUp against a .PRM file and file-area data files written into a temporary directory. It
 * checks the derived paths, the DiskLookupDefault flag, the exit code and the printed text. The
 * first test goes through a table of well-formed .PRM contents, including paths exactly at the
 * length limit and one character past it. The second gives the .PRM a heap-string offset outside
 * the image. Each case rewrites MAX.PRM and starts from fresh RunSettings, so the rows share only
 * the data files written up front.
 */
#include "run/run_paths.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "board/board_writer.h"
#include "compile/area_status.h"
#include "testing/temp_dir.h"

namespace tarnel {
namespace {

using tarnel::testing::DriveMapping;
using tarnel::testing::TempDir;

// One table row holds the .PRM to write, the -f value, and what startUp should give. Paths and
// compileFlags are checked only when the run goes on, and failure only when it ends.
struct StartupCase {
    const char* what;
    board::PrmSpec prm;
    std::optional<std::string> fileAreaDataOverride;
    // Expected: the paths (or nothing with the exit code), the flags and the output.
    std::optional<RunPaths> paths;
    ExitCode failure;
    std::uint16_t compileFlags;
    std::string printed;
};

board::PrmSpec prm(std::string indexDir, std::string fileAreaData, std::uint16_t flags = 0) {
    board::PrmSpec spec;
    spec.indexDir = std::move(indexDir);
    spec.fileAreaData = std::move(fileAreaData);
    spec.prmFlags = flags;
    return spec;
}

// Expected paths, joined the way startUp joins them: the index directory is used as it is, with no
// separator added.
RunPaths globals(std::string fileAreaData, const std::string& indexDir) {
    return RunPaths{std::move(fileAreaData), indexDir + "MaxFiles.Idx", indexDir + "UniFiles.Idx",
                    indexDir + "FileBase.Bsy"};
}

TEST(StartUp, DerivesThePathsAndTheDiskLookupFlag) {
    const TempDir board;
    // Every path in the cases is written under D:, the letter given to the mapping of the
    // temporary board directory.
    const DriveMapping drive('D', board.path());
    board.write("MAX/FAREA.DAT", board::encodeFareaDat({}));
    board.write("OTHER/AREAS.DAT", board::encodeFareaDat({}));
    // The longest file-area data path that fits: 143 characters with ".DAT".
    const std::string longName(143 - 3 - 4, 'L');
    board.write(longName + ".DAT", board::encodeFareaDat({}));
    // 3 + 130 + 1 + 20 = 154 characters, over the limit; replacing the 21-character extension with
    // ".DAT" would give only 137.
    const std::string longExtension = "D:\\" + std::string(130, 'F') + "." + std::string(20, 'X');
    // 3 + 128 = 131 characters, so adding the 12 characters of "MaxFiles.Idx", "UniFiles.Idx" or
    // "FileBase.Bsy" gives exactly 143.
    const std::string longIndexDir = "D:\\" + std::string(143 - 3 - 12, 'I');

    // The default column 31 and the blank character of fresh RunSettings, printed on every
    // successful start.
    const std::string ok = "Continuation: 31 ' '.\n\n";
    // 0xFDFF sets every 16-bit flag except 0x0200, and the flag stays off. "-f wins" succeeds only
    // because OTHER/AREAS.DAT exists while the .PRM's NOWHERE path does not. The longName + "X"
    // row reaches 140 characters, then 144 once ".DAT" is added, so it fails at the second length
    // check. The longIndexDir + "I" row fails on MaxFiles.Idx because that is the first global
    // path checked.
    const StartupCase cases[] = {
        {"natural", prm("D:\\IDX\\", "D:\\MAX\\FAREA"), std::nullopt,
         globals("D:\\MAX\\FAREA.DAT", "D:\\IDX\\"), ExitCode::Ok, 0, ok},
        {"disk lookup bit", prm("D:\\IDX\\", "D:\\MAX\\FAREA", 0x0200), std::nullopt,
         globals("D:\\MAX\\FAREA.DAT", "D:\\IDX\\"), ExitCode::Ok, CompileFlags::DiskLookupDefault,
         ok},
        {"every other bit", prm("D:\\IDX\\", "D:\\MAX\\FAREA", 0xFDFF), std::nullopt,
         globals("D:\\MAX\\FAREA.DAT", "D:\\IDX\\"), ExitCode::Ok, 0, ok},
        {"extension replaced", prm("D:\\IDX\\", "D:\\MAX\\FAREA.CTL"), std::nullopt,
         globals("D:\\MAX\\FAREA.DAT", "D:\\IDX\\"), ExitCode::Ok, 0, ok},
        {"-f wins", prm("D:\\IDX\\", "D:\\NOWHERE\\FAREA"), "D:\\OTHER\\AREAS",
         globals("D:\\OTHER\\AREAS.DAT", "D:\\IDX\\"), ExitCode::Ok, 0, ok},
        {"no separator added", prm("D:\\IDX", "D:\\MAX\\FAREA"), std::nullopt,
         globals("D:\\MAX\\FAREA.DAT", "D:\\IDX"), ExitCode::Ok, 0, ok},
        {"longest paths", prm(longIndexDir, "D:\\" + longName), std::nullopt,
         globals("D:\\" + longName + ".DAT", longIndexDir), ExitCode::Ok, 0, ok},
        {"file-area data path one too long", prm("D:\\IDX\\", "D:\\" + longName + "X"),
         std::nullopt, std::nullopt, ExitCode::FileAreaDataMissing, 0,
         "tarnel: D:\\" + longName + "X.DAT: path too long\n"},
        // Its extension would make it short enough; the value itself does not fit.
        {"-f value too long", prm("D:\\IDX\\", "D:\\MAX\\FAREA"), longExtension, std::nullopt,
         ExitCode::FileAreaDataMissing, 0, "tarnel: " + longExtension + ": path too long\n"},
        {"global path one too long", prm(longIndexDir + "I", "D:\\MAX\\FAREA"), std::nullopt,
         std::nullopt, ExitCode::Configuration, 0,
         "tarnel: " + longIndexDir + "IMaxFiles.Idx: path too long\n"},
    };
    for (const StartupCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Only MAX.PRM changes between rows; the data files written above serve every case.
        board.write("MAX/MAX.PRM", board::encodePrm(c.prm));
        RunSettings settings;
        settings.prmPath = "D:\\MAX\\MAX";
        settings.fileAreaDataOverride = c.fileAreaDataOverride;
        StringConsole out;
        const StartupResult result = startUp(settings, out);
        // Refusals go to standard error, the rest of what is printed to the report.
        EXPECT_EQ(out.text() + out.errors(), c.printed);
        // On a refusal, nothing goes to the report, not even the continuation line, because
        // startUp returns before printing it.
        if (!c.paths) {
            EXPECT_EQ(out.text(), "");
        }
        ASSERT_EQ(result.paths.has_value(), c.paths.has_value());
        if (c.paths) {
            EXPECT_EQ(result.paths->fileAreaData, c.paths->fileAreaData);
            EXPECT_EQ(result.paths->maxFiles, c.paths->maxFiles);
            EXPECT_EQ(result.paths->uniFiles, c.paths->uniFiles);
            EXPECT_EQ(result.paths->busyLock, c.paths->busyLock);
            // Fresh settings start with no compile flags, so the expected value is exactly what
            // the .PRM adds.
            EXPECT_EQ(settings.compileFlags, c.compileFlags);
        } else {
            EXPECT_EQ(result.failure, c.failure);
        }
    }
}

TEST(StartUp, AHeapStringOutsideTheImageIsAnInvalidPrm) {
    const TempDir board;
    const DriveMapping drive('D', board.path());
    board.write("MAX/FAREA.DAT", board::encodeFareaDat({}));
    // Setting one offset to 0xFFF0 replaces the encoder's offset for a single string, and the test
    // treats that as a string outside the image. The third row shows that an -f override does not
    // excuse a bad file-area data string.
    const struct {
        const char* what;
        std::optional<std::uint16_t> indexDirOffset;
        std::optional<std::uint16_t> fileAreaDataOffset;
        std::optional<std::string> fileAreaDataOverride;
    } cases[] = {
        {"index dir", 0xFFF0, std::nullopt, std::nullopt},
        {"file-area data", std::nullopt, 0xFFF0, std::nullopt},
        {"file-area data, though -f replaces it", std::nullopt, 0xFFF0, "D:\\MAX\\FAREA"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        board::PrmSpec spec = prm("D:\\IDX\\", "D:\\MAX\\FAREA");
        spec.indexDirOffset = c.indexDirOffset;
        spec.fileAreaDataOffset = c.fileAreaDataOffset;
        board.write("MAX/MAX.PRM", board::encodePrm(spec));
        RunSettings settings;
        settings.prmPath = "D:\\MAX\\MAX";
        settings.fileAreaDataOverride = c.fileAreaDataOverride;
        StringConsole out;
        const StartupResult result = startUp(settings, out);
        EXPECT_FALSE(result.paths);
        EXPECT_EQ(result.failure, ExitCode::Configuration);
        // This failure goes to the report, not to standard error, and names the .PRM path as it
        // was given.
        EXPECT_EQ(out.text(), "Error Reading D:\\MAX\\MAX\n");
    }
}

}  // namespace
}  // namespace tarnel
