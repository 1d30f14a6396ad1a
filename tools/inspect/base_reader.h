// Reading a compiled file base for inspection: exit codes and problems, whole host
// files, the files beside an area's list, and the texts a terminal is shown. The
// layouts and their decoders are those of tools/format, which is deliberately
// independent of the compiler's own writers and readers: a check that used the
// compiler's code would share its faults.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "format/farea_format.h"
#include "format/file_base_format.h"

namespace tarnel::inspect {

using format::Bytes;
using format::FileAreaData;
using format::FileRecord;
using format::IndexEntry;
using format::Name;
using format::Stamp;

// ---------------------------------------------------------------------------
// Exit codes and problems

enum class ExitCode : int {
    Ok = 0,
    Usage = 1,
    Fault = 2,       // the files were read and something in them is wrong
    Unreadable = 3,  // a file cannot be opened or read
};

struct Problem {
    ExitCode code = ExitCode::Fault;
    std::string message;
};

Problem fault(std::string message);
Problem unreadable(std::string message);

// ---------------------------------------------------------------------------
// Texts for a terminal

// Bytes for a terminal: control bytes (but tab) as \xNN, and so bytes above 0x7F
// when asked to; the rest as they are.
std::string printable(std::string_view text, bool escapeHigh = false);

// A name field up to its first NUL, every byte outside printable ASCII escaped:
// the exact bytes of a name matter, and a damaged one should not upset a terminal.
std::string nameText(const Name& name);

// "YYYY-MM-DD HH:MM:SS" of a DOS stamp, "-" for the zero stamp. Fields are shown as
// stored, also when they make no calendar sense.
std::string stampText(Stamp s);

// The flag word and the names of its known bits: "0x0013 t".
std::string flagsText(std::uint16_t flags);

// ---------------------------------------------------------------------------
// Host files

// Reads a whole host file.
std::optional<Problem> loadFile(const std::filesystem::path& path, std::vector<std::uint8_t>& out,
                                std::string_view what = {});

bool sameIgnoringCase(std::string_view a, std::string_view b);

// The file beside `path` with the extension of its name replaced by `extension`
// (".DMP"; a name that carries it in any case already is kept), compared without
// regard to the case of A to Z as the board does: the exact name when it exists,
// else the first match in byte order. Without any match, the exact name (which then
// cannot be read).
std::filesystem::path sibling(const std::filesystem::path& path, std::string_view extension);

// ---------------------------------------------------------------------------
// farea.dat

// Reads and decodes farea.dat; a problem when it cannot be read or is not farea.dat
// at all. Damaged records end the reading (see FileAreaData).
std::optional<Problem> loadFileAreaData(const std::filesystem::path& path, FileAreaData& out);

}  // namespace tarnel::inspect
