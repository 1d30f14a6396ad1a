/*
 * Tests DirSnapshot against real folders that the fixture maps to drive letters: how entries are
 * packed into chunks, the byte layout of one entry, lookups that fold only A to Z, which entry
 * wins among names that differ only in case, the path forms the constructor accepts, the empty
 * path, and sizes too large for 32 bits. Files and folders are made through the temporary-folder
 * helper, and each snapshot is taken after they exist, since the constructor lists the directory
 * only once.
 */
#include "dirsnap/dir_snapshot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/dos_date.h"
#include "testing/host.h"
#include "testing/temp_dir.h"

namespace tarnel {
namespace {

namespace fs = std::filesystem;

// A name of exactly `length` characters, distinct for each number.
std::string nameOf(std::size_t length, unsigned number) {
    // Fills with 'x', then writes the decimal digits of `number` from the right: nameOf(5, 42) is
    // "xxx42" and nameOf(5, 0) is "xxxxx". Names stay distinct only while the number's digits fit
    // into `length`.
    std::string name(length, 'x');
    // Stops early when the digits run out, so the leading characters keep their 'x'.
    for (std::size_t at = length; number != 0 && at > 0; number /= 10) {
        name[--at] = static_cast<char>('0' + number % 10);
    }
    return name;
}

// Raises only a to z, so a lookup of the result checks the snapshot's own A-to-Z folding and
// nothing wider.
std::string upper(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

// Reads four bytes as a little-endian value, the order the entry's fixed fields are stored in.
std::uint32_t le32(const unsigned char* at) {
    return std::uint32_t{at[0]} | std::uint32_t{at[1]} << 8 | std::uint32_t{at[2]} << 16 |
           std::uint32_t{at[3]} << 24;
}

// Every test gets a fresh temporary folder mapped as drive T, so the paths given to DirSnapshot
// are "T:..." paths.
class DirSnapshotTest : public ::testing::Test {
  protected:
    testing::TempDir dir;
    testing::DriveMapping drive{'T', dir.path()};
};

TEST_F(DirSnapshotTest, EntriesArePackedIntoChunksThatNoEntryCrosses) {
    // Each entry takes its name length plus 18 bytes, and a chunk must keep one byte for the end
    // mark. With 12-character names that is 30 bytes, and 68 × 30 = 2040 fits into 2048 while a
    // 69th entry would reach 2070. With 3 characters it is 21 bytes, 97 × 21 = 2037 against 2058.
    // With 255 characters it is 273 bytes, 7 × 273 = 1911 against 2184.
    const struct {
        std::size_t nameLength;
        unsigned files;
        std::size_t chunks;
    } rows[] = {
        {12, 68, 1},  {12, 69, 2},  // the 69th 12-character name starts the second chunk
        {12, 137, 3}, {3, 97, 1},  {3, 98, 2},
        {14, 63, 1},  {14, 64, 2},  // 64 entries of 32 bytes would leave no room for the end mark
        {255, 7, 1},  {255, 8, 2},  // the longest name the length byte holds
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::to_string(r.nameLength) + " x " + std::to_string(r.files));
        // A new folder on drive D for each row, so every count belongs to that row alone.
        testing::TempDir folder;
        testing::DriveMapping d('D', folder.path());
        for (unsigned i = 0; i < r.files; ++i) folder.write(nameOf(r.nameLength, i), "data");
        // Never listed: a hidden file and a folder.
        folder.write("." + nameOf(r.nameLength - 1, 1), "hidden");
        // Uses the number just past the last file, so this folder's name matches no listed file
        // and has the same length as the files.
        folder.mkdir(nameOf(r.nameLength, r.files));

        DirSnapshot snapshot("D:\\");
        EXPECT_EQ(snapshot.count(), r.files);
        EXPECT_EQ(snapshot.chunkCount(), r.chunks);

        std::vector<const DirEntry*> entries;
        for (unsigned i = 0; i < r.files; ++i) {
            // Every lookup asks for the name in upper case, while the files were written with 'x',
            // so every hit goes through case folding.
            const DirEntry* entry = snapshot.lookup(upper(nameOf(r.nameLength, i)));
            ASSERT_NE(entry, nullptr) << i;
            EXPECT_EQ(entry->name(), nameOf(r.nameLength, i));
            entries.push_back(entry);
        }
        EXPECT_EQ(snapshot.lookup("." + nameOf(r.nameLength - 1, 1)), nullptr);
        EXPECT_EQ(snapshot.lookup(nameOf(r.nameLength, r.files)), nullptr);

        // Back to back inside a chunk: only the first entry of each later chunk is not
        // right behind another one.
        std::sort(entries.begin(), entries.end());
        // The distance between two entries that sit back to back in one chunk.
        const std::size_t step = r.nameLength + kDirEntryOverhead;
        std::size_t adjacent = 0;
        for (std::size_t i = 1; i < entries.size(); ++i) {
            const auto* a = reinterpret_cast<const unsigned char*>(entries[i - 1]);
            const auto* b = reinterpret_cast<const unsigned char*>(entries[i]);
            if (b - a == static_cast<std::ptrdiff_t>(step)) ++adjacent;
        }
        // Sorted by address, each chunk of k entries gives k - 1 adjacent pairs, so the total is
        // files minus chunks. For 137 twelve-character names in chunks of 68, 68 and 1, that is 67
        // + 67 + 0 = 134.
        EXPECT_EQ(adjacent, r.files - r.chunks);
    }
}

TEST_F(DirSnapshotTest, AnEntryHoldsItsFieldsPackedBehindTheLengthByte) {
    const fs::path file = dir.write("DL/Readme.TXT", "12345");
    // The host's write time, given as seconds since 1970; the entry's modified field is expected
    // to hold the value hostTimeToSeconds makes of it.
    const std::int64_t hostSeconds = 1700000000;
    fs::last_write_time(file, std::chrono::file_clock::from_sys(
                                  std::chrono::sys_seconds{std::chrono::seconds{hostSeconds}}));

    DirSnapshot snapshot("T:\\DL");
    const DirEntry* entry = snapshot.lookup("README.txt");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->nameLength(), 10);
    EXPECT_EQ(entry->name(), "Readme.TXT");
    // The lookup just above is what sets the taken mark to 1.
    EXPECT_EQ(entry->taken(), 1);
    EXPECT_EQ(entry->size(), 5u);
    EXPECT_EQ(entry->created(), 0u);
    EXPECT_EQ(entry->modified(), hostTimeToSeconds(hostSeconds));
    EXPECT_NE(entry->modified(), 0u);

    const auto* raw = reinterpret_cast<const unsigned char*>(entry);
    EXPECT_EQ(raw[0], 10);
    EXPECT_EQ(le32(raw + 1), 1u);  // taken
    EXPECT_EQ(le32(raw + 5), 5u);  // size
    EXPECT_EQ(le32(raw + 9), 0u);  // created
    EXPECT_EQ(le32(raw + 13), hostTimeToSeconds(hostSeconds));
    // The 11 bytes compared include the NUL that follows the 10-character name.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(raw + 17), 11),
              std::string("Readme.TXT\0", 11));
}

TEST_F(DirSnapshotTest, LookupFoldsOnlyAToZ) {
    // Five normal files; the hidden file and the folder made below must not be counted.
    for (const char* name : {"README.TXT", "\xC4RGER.ZIP", "file.zip", "MiXeD.Arc", "a"}) {
        dir.write(std::string("DL/") + name, "x");
    }
    dir.write("DL/.hidden", "x");
    dir.mkdir("DL/SUBDIR");
    DirSnapshot snapshot("T:\\DL\\");
    EXPECT_EQ(snapshot.count(), 5u);

    const struct {
        std::string_view query;
        const char* found;  // the listed name, or none
    } rows[] = {
        {"readme.txt", "README.TXT"},
        {"README.TXT", "README.TXT"},
        {"FILE.ZIP", "file.zip"},
        {"mixed.arc", "MiXeD.Arc"},
        {"\xC4rger.zip", "\xC4RGER.ZIP"},
        {"\xE4RGER.ZIP", nullptr},  // bytes outside A to Z are not folded
        {"A", "a"},
        {"README", nullptr},  // a prefix is another name
        {"README.TXT2", nullptr},
        {"", nullptr},
        {".hidden", nullptr},
        {"SUBDIR", nullptr},
    };
    // A null `found` means the lookup must fail.
    for (const auto& r : rows) {
        SCOPED_TRACE(r.query);
        const DirEntry* entry = snapshot.lookup(r.query);
        if (r.found == nullptr) {
            EXPECT_EQ(entry, nullptr);
        } else {
            ASSERT_NE(entry, nullptr);
            EXPECT_EQ(entry->name(), r.found);
        }
    }
}

TEST_F(DirSnapshotTest, TheSameNameTwiceGivesTheSameEntry) {
    dir.write("DL/ONE.ZIP", "1");
    dir.write("DL/TWO.ZIP", "22");
    DirSnapshot snapshot("T:\\DL");
    const DirEntry* first = snapshot.lookup("one.zip");
    ASSERT_NE(first, nullptr);
    // A second lookup in another case returns the very same pointer, not a copy.
    EXPECT_EQ(snapshot.lookup("ONE.ZIP"), first);
    EXPECT_EQ(first->taken(), 1);
    EXPECT_EQ(snapshot.lookup("TWO.ZIP")->size(), 2u);
}

TEST_F(DirSnapshotTest, NamesDifferingOnlyInCaseFindTheFirstInByteOrder) {
    // The four names below differ only in case, so they need a file system that can hold all of
    // them at once.
    if (testing::kOnWindows) GTEST_SKIP() << testing::kPosixNames;
    for (const char* name : {"readme.txt", "ReadMe.txt", "README.TXT", "README.TXu"}) {
        dir.write(std::string("DL/") + name, name);
    }
    DirSnapshot snapshot("T:\\DL");
    EXPECT_EQ(snapshot.count(), 4u);
    // In byte order "README.TXT" comes before "README.TXu", "ReadMe.txt" and "readme.txt", because
    // 'E' (0x45) is below 'e' (0x65). Every query that folds to readme.txt therefore finds it.
    for (const char* query : {"readme.txt", "ReadMe.txt", "README.TXT", "rEADME.tXT"}) {
        SCOPED_TRACE(query);
        const DirEntry* entry = snapshot.lookup(query);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->name(), "README.TXT");
    }
    // This query folds to "readme.txu", which only "README.TXu" matches.
    ASSERT_NE(snapshot.lookup("readme.txU"), nullptr);
    EXPECT_EQ(snapshot.lookup("readme.txU")->name(), "README.TXu");
}

TEST_F(DirSnapshotTest, DirectoryPathForms) {
    dir.write("ROOT.TXT", "root");
    dir.write("DL/A.ZIP", "a");
    dir.write("DL/B.ZIP", "b");
    const std::string fits(136, 'F');     // "T:\" + 136 + "\*.*" is 143 characters
    const std::string tooLong(137, 'G');  // one more
    dir.write("DL/" + fits + "/IN.ZIP", "x");
    dir.write("DL/" + tooLong + "/IN.ZIP", "x");
    // The DL folder is mapped as drive T's root below, so the long paths are short.
    const struct {
        std::string path;
        std::size_t count;
    } rows[] = {
        {"T:\\DL", 2},         {"T:\\DL\\", 2},
        {"T:/DL/", 2},         {"t:/dl", 2},  // '/' separates too
        {"t:\\dl", 2},         {"T:", 1},     // a bare drive lists its root
        {"T:\\", 1},           {"T:\\MISSING", 0},
        {"T:\\ROOT.TXT", 0},   {"Q:\\", 0},  // no such drive
        {"U:\\" + fits, 1},    {"U:\\" + fits + "\\", 1},
        {"U:\\" + tooLong, 0}, {"U:\\" + tooLong + "\\", 0},
    };
    // Drive U maps the DL folder, so "U:\" plus the 136-character folder is 139 characters, and
    // adding "\*.*" makes exactly 143. The 137-character folder goes one over and lists nothing.
    // Each fitting folder holds just IN.ZIP, hence the count of 1.
    testing::DriveMapping dl('U', dir / "DL");
    for (const auto& r : rows) {
        SCOPED_TRACE(r.path);
        DirSnapshot snapshot(r.path);
        EXPECT_EQ(snapshot.count(), r.count);
        // An empty snapshot must also answer every lookup with nullptr.
        if (r.count == 0) {
            EXPECT_EQ(snapshot.lookup("A.ZIP"), nullptr);
        }
    }
    // A final '/' gets no second separator, so this path still fits the pattern.
    EXPECT_EQ(DirSnapshot("U:/" + fits + "/").count(), 1u);
}

TEST_F(DirSnapshotTest, AnEmptyPathListsTheCurrentDirectory) {
    dir.write("DL/HERE.ZIP", "x");
    // The old working directory is restored right after the snapshot is built and before any
    // check, so a failing check cannot leave it changed. The snapshot keeps its listing after the
    // restore.
    const fs::path previous = fs::current_path();
    fs::current_path(dir / "DL");
    DirSnapshot snapshot("");
    fs::current_path(previous);
    EXPECT_EQ(snapshot.count(), 1u);
    EXPECT_NE(snapshot.lookup("here.zip"), nullptr);
}

// Any size above 4294967295 must be shown as 4294967295 rather than wrapping around to its low 32
// bits.
TEST_F(DirSnapshotTest, SizesOfFourGibibytesAndMoreShowTheLargestSize) {
    const struct {
        const char* name;
        std::uintmax_t size;
        std::uint32_t shown;
    } rows[] = {
        {"JUST.BIN", 4294967294u, 4294967294u},         {"MAX.BIN", 4294967295u, 4294967295u},
        {"FOURGIB.ISO", 4294967296u, 4294967295u},      {"DVD.ISO", 4700000000u, 4294967295u},
        {"HUGE.ISO", 3 * 4294967296u + 7, 4294967295u},
    };
    dir.mkdir("DL");
    for (const auto& r : rows) {
        std::ofstream(dir / "DL" / r.name).close();  // sparse: nothing is stored
    }
    // Every file is resized only after all of them exist.
    for (const auto& r : rows) fs::resize_file(dir / "DL" / r.name, r.size);
    DirSnapshot snapshot("T:\\DL");
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const DirEntry* entry = snapshot.lookup(r.name);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->size(), r.shown);
    }
}

}  // namespace
}  // namespace tarnel
