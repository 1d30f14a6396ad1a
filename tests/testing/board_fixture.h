// A whole board in a temporary folder for runs of the built program: drives C: and
// D: mapped to two of its folders, a .PRM file, farea.dat, lists and download
// folders, written from readable values; and the console texts a run prints.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "board/board_writer.h"
#include "testing/file_base_bytes.h"
#include "testing/run_program.h"
#include "testing/temp_dir.h"

namespace tarnel::testing {

// The board's configuration: MAXIMUS names C:\MAX\MAX(.PRM), whose index folder is
// C:\MAX\IDX\ and whose file-area data file is C:\MAX\FAREA.DAT. Files are written
// with the exact case of the DOS path given.
class BoardFixture {
  public:
    static constexpr std::string_view kMaximus = "C:\\MAX\\MAX";
    static constexpr std::string_view kIndexDir = "C:\\MAX\\IDX\\";
    static constexpr std::string_view kFileAreaData = "C:\\MAX\\FAREA.DAT";
    static constexpr std::string_view kMaxFiles = "C:\\MAX\\IDX\\MaxFiles.Idx";
    static constexpr std::string_view kUniFiles = "C:\\MAX\\IDX\\UniFiles.Idx";
    static constexpr std::string_view kBusyLock = "C:\\MAX\\IDX\\FileBase.Bsy";
    // The name the lock file gets on the host when a run creates it (the extension
    // is forced to upper case).
    static constexpr std::string_view kBusyLockFile = "C:\\MAX\\IDX\\FileBase.BSY";

    // Writes the .PRM (flags 0) and creates the index folder; no farea.dat yet.
    // `program` is the built tarnel that run() starts.
    explicit BoardFixture(std::filesystem::path program);

    // Rewrites the .PRM with this flag word (0x0200: disk lookup by default).
    void writePrm(std::uint16_t prmFlags) const;
    // Writes farea.dat with these areas (area number = position).
    void writeAreas(const std::vector<board::AreaSpec>& areas,
                    std::uint32_t signature = board::kFileAreaSignature) const;

    // The host path of a DOS path on C: or D: (backslashes become separators).
    std::filesystem::path host(std::string_view dosPath) const;
    // Writes a file, creating its folders.
    void write(std::string_view dosPath, std::string_view bytes) const;
    void mkdir(std::string_view dosPath) const;
    // A file's bytes; empty when it cannot be read.
    std::string read(std::string_view dosPath) const;
    bool exists(std::string_view dosPath) const;
    // The names in a folder, sorted.
    std::vector<std::string> names(std::string_view dosDir) const;
    // Sets a file's last-write time (UTC).
    void setModified(std::string_view dosPath, const CalendarTime& when) const;
    void setModified(std::string_view dosPath, std::int64_t seconds) const;
    // Clears the write bits of a file or folder: read-only for the program.
    void makeReadOnly(std::string_view dosPath) const;

    // Runs tarnel with MAXIMUS, the drive mapping and TZ=UTC0, in drive C's folder.
    RunResult run(std::vector<std::string> args,
                  std::vector<std::pair<std::string, std::optional<std::string>>> env = {}) const;
    // The same with another of the built programs.
    RunResult runWith(
        const std::filesystem::path& program, std::vector<std::string> args,
        std::vector<std::pair<std::string, std::optional<std::string>>> env = {}) const;

    const std::filesystem::path& root() const { return temp_.path(); }

  private:
    std::filesystem::path program_;
    TempDir temp_;
};

// Checks the .DAT, .DMP and .IDX beside a list (`listStem`: its DOS path without the
// extension) against the files the list should have given, in list order.
void expectCompiledArea(const BoardFixture& board, std::string_view listStem,
                        std::uint16_t areaNumber, const std::vector<ExpectedFile>& files,
                        std::string_view areaText, bool uniqueLineDmp = false);

// Checks MaxFiles.Idx and UniFiles.Idx against these entries.
void expectGlobalIndex(const BoardFixture& board, const std::vector<ExpectedEntry>& entries);

// A farea.dat area that takes its list from its download folder.
board::AreaSpec area(std::string name, std::string download, std::uint16_t flags = 0,
                     std::string areaText = "");

// Console texts of a run.
inline constexpr std::string_view kBanner = "\nTARNEL 1.10 DOS 32  Maximus file base compiler\n\n";
inline constexpr std::string_view kDefaultContinuation = "Continuation: 31 ' '.\n\n";

// The progress line of an area with the normal reporter ("Ok", "RO", "WP", "Void",
// "Skip", "Err!").
std::string progress(std::string_view areaName, std::string_view status);
// The lines of the quiet reporter.
std::string quietError(std::string_view areaName);
std::string quietSkip(std::string_view areaName);

struct Counts {
    unsigned ok = 0;
    unsigned readOnly = 0;
    unsigned writeProtected = 0;
    unsigned noFileList = 0;
    unsigned notFound = 0;
    unsigned errors = 0;
};
// The summary: the Compiled OK line always, the others when not zero.
std::string summary(const Counts& counts);

}  // namespace tarnel::testing
