/*
 * Tests PrmImage on images built by board::encodePrm from a PrmSpec and written into a temporary
 * folder mapped as drive C. The cases read words and heap strings with the heap in several places,
 * check when ".PRM" is added, and refuse broken images through both load and loadFromBytes. They
 * also cut the file at every length, probe the bounds of word and heapString, and check the
 * 143-character name limit.
 */
#include "config/prm_image.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board/board_writer.h"
#include "platform/dos_fs.h"
#include "support/shared_open.h"
#include "testing/temp_dir.h"

namespace tarnel {
namespace {

using board::PrmSpec;

// In this layout the farea.dat name is the last heap string, so the image ends with its NUL.
PrmSpec sampleSpec() {
    PrmSpec spec;
    spec.prmFlags = PrmFlags::DiskLookupDefault;
    spec.indexDir = "C:\\MAX\\FILEBASE\\";
    spec.fileAreaData = "C:\\MAX\\FAREA";
    return spec;
}

class PrmImageTest : public ::testing::Test {
  protected:
    testing::TempDir tmp;
    testing::DriveMapping drive{'C', tmp.path()};
};

TEST_F(PrmImageTest, ReadsWordsAndHeapStrings) {
    struct Row {
        const char* what;
        PrmSpec spec;
    };
    PrmSpec natural = sampleSpec();
    PrmSpec farHeap = sampleSpec();
    farHeap.heapOffset = 4001;  // odd, well after the fixed part
    PrmSpec heapInFixedPart = sampleSpec();
    // A heap starting at byte 10 overlaps the fixed words and is still accepted.
    heapInFixedPart.heapOffset = 10;
    PrmSpec emptyStrings;
    // 0xFDFF sets every bit except DiskLookupDefault (0x0200).
    emptyStrings.prmFlags = 0xFDFF;
    PrmSpec padded = sampleSpec();
    padded.imageSize = 6000;
    const std::vector<Row> rows = {
        {"natural", natural},
        {"heap far after the fixed part", farHeap},
        {"heap inside the fixed part", heapInFixedPart},
        {"empty strings, every other flag", emptyStrings},
        {"image padded after the heap", padded},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        board::writeHostFile(tmp / "MAX.PRM", board::encodePrm(row.spec));
        PrmImage image;
        ASSERT_EQ(image.load("C:\\MAX.PRM"), 0);
        EXPECT_EQ(image.word(kPrmFlagsOffset), row.spec.prmFlags);
        EXPECT_EQ(image.heapString(image.word(kIndexDirOffset)), row.spec.indexDir);
        EXPECT_EQ(image.heapString(image.word(kFileAreaDataOffset)), row.spec.fileAreaData);
    }
}

TEST_F(PrmImageTest, AddsTheDefaultExtensionOnlyToANameWithoutOne) {
    struct Row {
        const char* hostFile;
        const char* name;
        int expected;
    };
    // A dot in a folder name, as in MAX.300, does not count as an extension. A name ending in a
    // dot gets no ".PRM", so MAX.PRM is not found. A lower-case drive letter still resolves.
    const Row rows[] = {
        {"MAX.PRM", "C:\\MAX", 0},
        {"MAX.300/MAX.PRM", "C:\\MAX.300\\MAX", 0},
        {"CFG/MAX.CFG", "C:\\CFG\\MAX.CFG", 0},
        // The file MAX exists, but the name without an extension means MAX.PRM.
        {"BARE/MAX", "C:\\BARE\\MAX", -1},
        {"DIR.X/MAX.PRM", "C:\\DIR.X\\MAX.", -1},
        {"lower/max.prm", "c:\\LOWER\\MAX", 0},
    };
    const std::string bytes = board::encodePrm(sampleSpec());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        board::writeHostFile(tmp / row.hostFile, bytes);
        PrmImage image;
        EXPECT_EQ(image.load(row.name), row.expected);
    }
}

TEST_F(PrmImageTest, RefusesBrokenImages) {
    struct Row {
        const char* what;
        std::string bytes;
    };
    const std::size_t natural = board::encodePrm(sampleSpec()).size();
    auto with = [](auto change) {
        PrmSpec spec = sampleSpec();
        change(spec);
        return board::encodePrm(spec);
    };
    const std::vector<Row> rows = {
        {"empty file", ""},
        {"one byte", "M"},
        {"first byte not M", with([](PrmSpec& s) {
             s.signature = {0x4E, 9};
         })},
        {"second byte not 9", with([](PrmSpec& s) {
             s.signature = {0x4D, 8};
         })},
        {"one byte short of the last word", with([](PrmSpec& s) {
             // Empty strings with the heap at 100 would pass, but 826 bytes is one short of
             // kMinPrmSize (827).
             s.indexDir.clear();
             s.fileAreaData.clear();
             s.heapOffset = 100;
             s.imageSize = 826;
         })},
        {"heap starting beyond the image", with([](PrmSpec& s) {
             s.heapOffset = 5000;
             s.imageSize = 4000;
         })},
        {"heap starting right at the end", with([](PrmSpec& s) {
             // A heap start equal to the image size is refused, as is any start beyond it.
             s.heapOffset = 5000;
             s.imageSize = 5000;
         })},
        {"index folder offset beyond the image",
         with([](PrmSpec& s) { s.indexDirOffset = 0xFFFF; })},
        {"farea.dat offset right at the end", with([&](PrmSpec& s) {
             // The offset natural - 827 puts the start exactly at the image's end, since the
             // natural heap begins at kMinPrmSize.
             s.fileAreaDataOffset = static_cast<std::uint16_t>(natural - kMinPrmSize);
         })},
        {"farea.dat name without its terminator",
         with([&](PrmSpec& s) { s.imageSize = natural - 1; })},
        {"index folder running to the end", with([&](PrmSpec& s) {
             // The index folder offset now points at the farea.dat name, which the one-byte cut
             // leaves without its NUL; the farea.dat offset points at the intact index folder
             // string.
             s.indexDirOffset = static_cast<std::uint16_t>(s.indexDir.size() + 1);
             s.fileAreaDataOffset = 0;
             s.imageSize = natural - 1;
         })},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        board::writeHostFile(tmp / "MAX.PRM", row.bytes);
        PrmImage image;
        EXPECT_NE(image.load("C:\\MAX.PRM"), 0);
        PrmImage fromBytes;
        EXPECT_NE(fromBytes.loadFromBytes(row.bytes), 0);
    }
}

TEST_F(PrmImageTest, EveryTruncationLoadsOrFailsCleanly) {
    const std::string full = board::encodePrm(sampleSpec());
    for (std::size_t length = full.size() + 1; length-- > 0;) {
        SCOPED_TRACE(length);
        board::writeHostFile(tmp / "MAX.PRM", full.substr(0, length));
        PrmImage image;
        // The last string ends at the last byte: every shorter image cuts it.
        const int expected = length == full.size() ? 0 : -1;
        ASSERT_EQ(image.load("C:\\MAX"), expected);
        EXPECT_EQ(image.size() == 0, length == 0);
        // After a failed check, heap_ may hold a word from a broken image, and these calls must
        // still stay in bounds.
        for (std::uint16_t offset : {0, 16, 17, 0xFFFF}) {
            (void)image.heapString(offset);  // never reads outside the image
        }
        (void)image.word(length);
        (void)image.word(length == 0 ? 0 : length - 1);
    }
}

TEST_F(PrmImageTest, WordAndHeapStringStayInsideTheImage) {
    PrmImage image;
    ASSERT_EQ(image.loadFromBytes(board::encodePrm(sampleSpec())), 0);
    const std::size_t size = image.size();
    // The low byte is 'A' and the high byte the NUL, so the word is 0x0041, which equals 'A'.
    EXPECT_EQ(image.word(size - 2), 'A');  // the last letter of the name and its terminator
    // Only one byte remains at size - 1, so the word reads as 0.
    EXPECT_EQ(image.word(size - 1), 0);
    EXPECT_EQ(image.word(size), 0);
    EXPECT_EQ(image.word(static_cast<std::size_t>(-1)), 0);
    // With the heap at kMinPrmSize, the offset size - 827 - 1 is the final NUL and reads as an
    // empty string; one more lands past the end.
    EXPECT_EQ(image.heapString(static_cast<std::uint16_t>(size - kMinPrmSize - 1)), "");
    EXPECT_EQ(image.heapString(static_cast<std::uint16_t>(size - kMinPrmSize)), std::nullopt);
}

TEST_F(PrmImageTest, RefusesANameLongerThan143Characters) {
    struct Row {
        std::size_t stem;  // length of the file name before ".PRM"
        bool withExtension;
        int expected;
    };
    // "C:\" + stem + ".PRM": 143 characters for a stem of 136.
    const Row rows[] = {
        {136, true, 0},
        {137, true, -1},
        {136, false, 0},  // 139 characters as given, 143 with ".PRM"
        {137, false, -1},
    };
    const std::string bytes = board::encodePrm(sampleSpec());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.stem);
        const std::string stem(row.stem, 'P');
        board::writeHostFile(tmp / (stem + ".PRM"), bytes);
        PrmImage image;
        EXPECT_EQ(image.load("C:\\" + stem + (row.withExtension ? ".PRM" : "")), row.expected);
    }
}

}  // namespace
}  // namespace tarnel
