// The board of the reliability tests: three areas of different lookup modes on
// drive D, optionally a fourth with a long list, and what the tests compare runs by:
// the bytes of every file of the board and the exact console report.
//
//   D:\MAX\MAX.PRM        index folder D:\IDX\, file-area data D:\MAX\FAREA(.DAT)
//   area 0 GAMES          disk lookup in D:\GAMES\, list D:\GAMES\FILES.BBS
//   area 1 TOOLS          sizes and dates from D:\TOOLS\FILES.BBS
//   area 2 TEXTS          no lookup, list D:\LISTS\TEXTS.BBS
//   area 3 BIG            (bigFiles > 0) no lookup, list D:\FULL\FILES.BBS
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "board/board_writer.h"
#include "testing/board_fixture.h"
#include "testing/run_program.h"
#include "testing/temp_dir.h"

namespace tarnel::testing {

inline constexpr const char* kBoardContinuation = "Continuation: 31 ' '.\n\n";
inline constexpr const char* kBusyLine = "FileBase is BUSY: timeout in 15min\n";
// The busy lock file a run leaves behind, holding its marker, when the global
// indexes could not be written.
inline constexpr const char* kBusyLockLeft = "IDX/FileBase.BSY";
inline constexpr const char* kBusyMarkerText = "TARNEL\r\n";

// Host paths (relative to the board) of the files a compile run writes.
inline constexpr const char* kGamesDat = "GAMES/FILES.DAT";
inline constexpr const char* kGamesDmp = "GAMES/FILES.DMP";
inline constexpr const char* kGamesIdx = "GAMES/FILES.IDX";
inline constexpr const char* kToolsDat = "TOOLS/FILES.DAT";
inline constexpr const char* kToolsDmp = "TOOLS/FILES.DMP";
inline constexpr const char* kToolsIdx = "TOOLS/FILES.IDX";
inline constexpr const char* kTextsDat = "LISTS/TEXTS.DAT";
inline constexpr const char* kTextsDmp = "LISTS/TEXTS.DMP";
inline constexpr const char* kTextsIdx = "LISTS/TEXTS.IDX";
inline constexpr const char* kBigDat = "FULL/FILES.DAT";
inline constexpr const char* kBigDmp = "FULL/FILES.DMP";
inline constexpr const char* kBigIdx = "FULL/FILES.IDX";
inline constexpr const char* kMaxFiles = "IDX/MaxFiles.Idx";
inline constexpr const char* kUniFiles = "IDX/UniFiles.Idx";

inline const std::vector<const char*> kOutputFiles = {
    kGamesDat, kGamesDmp, kGamesIdx, kToolsDat, kToolsDmp, kToolsIdx,
    kTextsDat, kTextsDmp, kTextsIdx, kMaxFiles, kUniFiles,
};

struct BoardOptions {
    static BoardOptions withOldOutputs() {
        BoardOptions options;
        options.oldOutputs = true;
        return options;
    }

    int filesPerArea = 8;
    // Every output file exists before the run, with text of its own, so that a test
    // sees which ones a run left alone.
    bool oldOutputs = false;
    // Entries of the BIG area; 0 leaves the area out.
    int bigFiles = 0;
    // Called once the board's folders exist and before any file is written, e.g. to
    // mount a small file system on one of them.
    std::function<void(const std::filesystem::path& root)> prepare;
};

// Relative host path -> bytes, for every regular file under a folder.
using BoardFiles = std::map<std::string, std::string>;

class ReliabilityBoard {
  public:
    explicit ReliabilityBoard(const BoardOptions& options = {});

    const std::filesystem::path& root() const { return dir_.path(); }

    // A run over the board: drive D mapped to it, MAXIMUS naming its .PRM, all areas.
    RunOptions runOptions(std::vector<std::pair<std::string, std::optional<std::string>>> env = {},
                          std::vector<std::string> args = {"-a"}) const;

    BoardFiles files() const;

  private:
    TempDir dir_;
};

// True when a folder holds the busy lock file, in whatever case of A to Z: the
// program creates it as FileBase.BSY, another holder may have created FileBase.Bsy.
bool hasBusyLockFile(const std::filesystem::path& folder);

// The console report of a run that gets to its summary: the banner, the
// continuation line, one line per area with its status word, the summary, and the
// line of a run-wide fault if there is one.
std::string expectedReport(const std::vector<std::pair<std::string, std::string>>& areas,
                           const std::string& fault = "", const std::string& beforeAreas = "");

// The 16-byte entries of an index file.
std::vector<std::string> indexEntries(const std::string& bytes);
std::uint16_t entryArea(const std::string& entry);
std::uint16_t entryRecord(const std::string& entry);

// An index file without the entries of one area from a record number on: what an
// area that stopped at that record leaves of a complete index.
std::string withoutEntriesFrom(const std::string& index, std::uint16_t area,
                               std::uint16_t firstRecord);

// UniFiles.Idx of a sorted MaxFiles.Idx: the first entry of every name.
std::string uniqueNames(const std::string& maxFiles);

}  // namespace tarnel::testing
