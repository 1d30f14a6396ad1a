// The read-ahead gives each list's entries exactly as the loop's own reading would,
// and only while the list is the one it read.
#include "compile/list_read_ahead.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "board/board_writer.h"
#include "compile/area_status.h"
#include "platform/dos_fs.h"
#include "support/dos_date.h"
#include "support/path.h"
#include "testing/temp_dir.h"

namespace tarnel {
namespace {

using tarnel::testing::DriveMapping;
using tarnel::testing::TempDir;

// The same limits go into the read-ahead's plan and into the reference reader in readHere, so any
// difference in the entries comes from the reading itself and not from the sizes. The 2048
// description limit is below the 3000 characters of the fourth case's description.
constexpr int kNameSize = 144;
constexpr int kDescriptionSize = 2048;
constexpr int kLineSize = 1024;

// One area to compile: a label for the trace, the flag word and date format written to its
// farea.dat record, and the text of its list.
struct ListCase {
    const char* what;
    std::uint16_t flags;
    std::uint16_t dateFormat;
    std::string list;
};

// Area i of farea.dat is listCases()[i], with its list at A<i>/FILES.BBS. A function-local static
// keeps one vector for the whole run, so SetUp, readHere and dateFormatOf all index the same cases
// in the same order.
const std::vector<ListCase>& listCases() {
    static const std::vector<ListCase> cases = {
        {"sizes and dates, continuation lines", board::kAreaListSizeDate, 0,
         "A.ZIP 1234 01-02-95 First\r\n  more of it\r\n  and more\r\nB.ZIP 12-31-99 77 Swapped\r\n"
         "C.ZIP no pair here\r\n"},
        {"another date format, flags", board::kAreaListSizeDate, 2,
         "D.ZIP 10 95-02-01 /t /b Free\r\nE.ZIP 20 1995-02-01 Long year\r\n"},
        {"no pairs, comments and blank lines", board::kAreaNoLookup, 0,
         "-- a comment\r\n\r\nF.ZIP Plain\r\n G.ZIP not an entry\r\nH.ZIP\r\n"},
        {"a description past its limit, a name with its folder", board::kAreaNoLookup, 0,
         "D:\\ELSE\\I.ZIP " + std::string(3000, 'x') + "\r\n  " + std::string(40, 'y') + "\r\n"},
        {"Ctrl-Z ends the list", board::kAreaNoLookup, 0, "J.ZIP Before\r\n\x1aK.ZIP After\r\n"},
        {"an empty list", board::kAreaNoLookup, 0, ""},
        {"line feeds only, no end of line", board::kAreaListSizeDate, 1,
         "L.ZIP 5 02-01-95 x\nM.ZIP"},
    };
    return cases;
}

// The strings are copied out of each EntryView, whose texts stay valid only while the Entries
// does. Both sides fill folderLength and listStamp, so what the read-ahead works out ahead is
// compared too.
struct Entry {
    std::string name;
    std::string description;
    std::uint16_t flags;
    std::uint32_t listDate;
    std::uint32_t listSize;
    std::size_t folderLength;
    DosStamp listStamp;  // empty in a list without pairs
    // The defaulted equality compares all seven fields.
    friend bool operator==(const Entry&, const Entry&) = default;
};

class ListReadAheadTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::vector<board::AreaSpec> areas;
        for (std::size_t i = 0; i < listCases().size(); ++i) {
            const ListCase& c = listCases()[i];
            board::AreaSpec area;
            area.name = "A" + std::to_string(i);
            area.download = "D:\\A" + std::to_string(i) + "\\";
            area.flags = c.flags;
            area.dateFormat = c.dateFormat;
            areas.push_back(area);
            temp_.write("A" + std::to_string(i) + "/FILES.BBS", c.list);
        }
        temp_.write("FAREA.DAT", board::encodeFareaDat(areas));
    }

    // Settled is 0 because every list here was written moments before. With kSettled none would be
    // read ahead, which is what ReadsNoListChangedWithinTheSettledTime checks. The continuation
    // column 2 matches the one readHere passes.
    ListReadAhead::Plan plan() const {
        ListReadAhead::Plan plan;
        plan.fileAreaDataPath = "D:\\FAREA.DAT";
        plan.format = {kNameSize, kDescriptionSize, kLineSize, ' ', 2};
        plan.settled = std::chrono::nanoseconds(0);
        return plan;
    }

    static std::string listPath(std::size_t area) {
        return "D:\\A" + std::to_string(area) + "\\FILES.BBS";
    }
    // The loop passes the area's date format only when it reads size-and-date pairs, and -1
    // otherwise. For example, case 1 (kAreaListSizeDate, format 2) gives 2, and case 2
    // (kAreaNoLookup) gives -1.
    static std::int16_t dateFormatOf(std::size_t area) {
        const ListCase& c = listCases()[area];
        return (c.flags & board::kAreaListSizeDate) != 0 ? static_cast<std::int16_t>(c.dateFormat)
                                                         : -1;
    }

    // What the loop's own reader gives.
    static std::vector<Entry> readHere(std::size_t area) {
        // The first nextEntry call passes true and the later ones false. Reading stops at the
        // first result other than 0.
        FilesBbsReader reader(listPath(area), kNameSize, kDescriptionSize, kLineSize, ' ', 2,
                              dateFormatOf(area));
        std::vector<Entry> entries;
        FileEntry entry;
        for (int next = reader.nextEntry(entry, true); next == 0;
             next = reader.nextEntry(entry, false)) {
            // The folder length and stamp are worked out here through listNamePart and
            // secondsToStamp. A list without pairs gets an empty stamp.
            entries.push_back(
                {entry.name, entry.description, entry.flags, entry.listDate, entry.listSize,
                 listNamePart(entry.name),
                 dateFormatOf(area) != -1 ? secondsToStamp(entry.listDate) : DosStamp{}});
        }
        return entries;
    }
    static std::vector<Entry> drain(ListReadAhead::Entries& read) {
        std::vector<Entry> entries;
        EntryView entry;
        // The loop ends when next returns 1 at the end of the list.
        while (read.next(entry) == 0) {
            entries.push_back({std::string(entry.name), std::string(entry.description), entry.flags,
                               entry.listDate, entry.listSize, read.folderLength(),
                               read.listStamp()});
        }
        return entries;
    }

    TempDir temp_;
    // This is declared after temp_, so the mapping is made after the directory exists and is
    // undone before the directory goes.
    DriveMapping drive_{'D', temp_.path()};
};

// For each thread count a new read-ahead is built. Each area in turn gets reached and then take,
// with the version the list has now. Every list must come back read and equal to readHere's.
TEST_F(ListReadAheadTest, GivesEveryListAsTheLoopsOwnReadingDoes) {
    for (const unsigned threads : {1u, 2u, 4u}) {
        ListReadAhead::Plan several = plan();
        several.threads = threads;
        ListReadAhead readAhead(several);
        // No threads started means the host cannot tell file versions, so the test is skipped
        // rather than failed.
        if (readAhead.threads() == 0) GTEST_SKIP() << "this host tells no file versions";
        for (std::size_t i = 0; i < listCases().size(); ++i) {
            SCOPED_TRACE(std::to_string(threads) + " threads, " + listCases()[i].what);
            readAhead.reached(static_cast<std::uint16_t>(i));
            auto read = readAhead.take(static_cast<std::uint16_t>(i), listPath(i), dateFormatOf(i),
                                       platform::fileVersion(listPath(i)));
            ASSERT_TRUE(read.has_value());
            EXPECT_EQ(drain(*read), readHere(i));
        }
    }
}

TEST_F(ListReadAheadTest, LeavesTheListToTheLoopWhenItIsNotTheOneRead) {
    // Area 1's list is rewritten after the thread read it, keeping its size.
    std::promise<void> readOne;
    std::promise<void> rewritten;
    ListReadAhead::Plan changing = plan();
    // The thread blocks after area 1's list until the test has rewritten it, so the change falls
    // after the reading.
    changing.afterList = [&](unsigned area) {
        if (area != 1) return;
        readOne.set_value();
        rewritten.get_future().wait();
    };
    ListReadAhead readAhead(changing);
    if (readAhead.threads() == 0) GTEST_SKIP() << "this host tells no file versions";
    // Returns once the thread is done reading area 1.
    readOne.get_future().wait();
    // Past any tick of the file clock.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::string list = listCases()[1].list;
    // Changing one character keeps the size, so only the file's times tell the two versions apart.
    list[0] = 'X';
    temp_.write("A1/FILES.BBS", list);
    rewritten.set_value();

    readAhead.reached(0);
    // Area 0 was read with its own format, 0, so asking with format 5 must give nothing.
    EXPECT_FALSE(readAhead.take(0, listPath(0), 5, platform::fileVersion(listPath(0))))
        << "another date format";
    readAhead.reached(1);
    EXPECT_FALSE(
        readAhead.take(1, listPath(1), dateFormatOf(1), platform::fileVersion(listPath(1))))
        << "a rewritten list";
    readAhead.reached(2);
    // The path differs from the one read ahead, so area 2 gives nothing even though its list is
    // unchanged.
    EXPECT_FALSE(readAhead.take(2, "D:\\A2\\OTHER.BBS", dateFormatOf(2),
                                platform::fileVersion("D:\\A2\\OTHER.BBS")))
        << "another path";
    // reached(4) passes over area 3. Area 4's list is unchanged and its path and format match, so
    // it must be given.
    readAhead.reached(4);
    EXPECT_TRUE(readAhead.take(4, listPath(4), dateFormatOf(4), platform::fileVersion(listPath(4))))
        << "a list as it was read";
}

// Each big list, about 1.9 MB parsed, stays under kMaxListBytes and is kept. Two held lists are
// still under kMaxHeldBytes, but three are over it, so the thread waits for room once all three
// are held.
TEST(ListReadAheadHeld, TheListTheLoopWaitsForIsReadWhateverIsHeld) {
    // Three lists the loop never takes fill what the thread may hold; the fourth is
    // the one the loop then waits for.
    TempDir temp;
    DriveMapping drive('D', temp.path());
    std::string big;
    for (int i = 0; i < 1800; ++i) {  // some 1.9 MB parsed
        big += "F" + std::to_string(i) + ".ZIP " + std::string(1000, 'd') + "\r\n";
    }
    std::vector<board::AreaSpec> areas;
    for (int i = 0; i < 4; ++i) {
        board::AreaSpec area;
        area.name = "A" + std::to_string(i);
        area.download = "D:\\A" + std::to_string(i) + "\\";
        area.flags = board::kAreaNoLookup;
        areas.push_back(area);
        temp.write("A" + std::to_string(i) + "/FILES.BBS", i < 3 ? big : "LAST.ZIP Last\r\n");
    }
    temp.write("FAREA.DAT", board::encodeFareaDat(areas));

    std::promise<void> heldFull;
    ListReadAhead::Plan plan;
    plan.fileAreaDataPath = "D:\\FAREA.DAT";
    plan.format = {kNameSize, kDescriptionSize, kLineSize, ' ', -1};
    plan.settled = std::chrono::nanoseconds(0);
    plan.threads = 1;  // the lists are read one after the other
    plan.afterList = [&](unsigned area) {
        // Area 2 is the third big list, so when this fires all three are held.
        if (area == 2) heldFull.set_value();
    };
    ListReadAhead readAhead(plan);
    if (readAhead.threads() == 0) GTEST_SKIP() << "this host tells no file versions";
    heldFull.get_future().wait();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the thread at its limit
    // reached(3) passes over the held lists. take runs on its own thread so that a hang shows as a
    // timeout failure and does not block the test.
    readAhead.reached(3);
    auto taken = std::async(std::launch::async, [&] {
        return readAhead.take(3, "D:\\A3\\FILES.BBS", -1,
                              platform::fileVersion("D:\\A3\\FILES.BBS"));
    });
    ASSERT_EQ(taken.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    auto read = taken.get();
    ASSERT_TRUE(read.has_value());
    EntryView entry;
    // The one entry is LAST.ZIP, and then next gives 1 at the end of the list.
    ASSERT_EQ(read->next(entry), 0);
    EXPECT_EQ(entry.name, "LAST.ZIP");
    EXPECT_EQ(read->next(entry), 1);
}

TEST_F(ListReadAheadTest, ReadsNoListChangedWithinTheSettledTime) {
    ListReadAhead::Plan fresh = plan();
    // SetUp wrote every list just now, so a list whose version still matches is not read ahead
    // either.
    fresh.settled = ListReadAhead::kSettled;  // every list here was just written
    ListReadAhead readAhead(fresh);
    if (readAhead.threads() == 0) GTEST_SKIP() << "this host tells no file versions";
    readAhead.reached(0);
    EXPECT_FALSE(
        readAhead.take(0, listPath(0), dateFormatOf(0), platform::fileVersion(listPath(0))));
}

// Checks three ways no thread starts: threads set to 0, an armed fault, and a farea.dat that
// cannot be opened.
TEST_F(ListReadAheadTest, StartsNoThreadWhereItMustNotRun) {
    ListReadAhead::Plan off = plan();
    off.threads = 0;
    EXPECT_EQ(ListReadAhead(off).threads(), 0u);
    // Its reading of farea.dat and of the lists would shift the counts of an armed fault.
    platform::armFault(platform::FaultOp::Open, ".NONE", 1);
    EXPECT_EQ(ListReadAhead(plan()).threads(), 0u);
    platform::clearFaults();
    ListReadAhead::Plan missing = plan();
    // With no threads, take returns nothing at once instead of waiting.
    missing.fileAreaDataPath = "D:\\NONE.DAT";
    ListReadAhead none(missing);
    EXPECT_EQ(none.threads(), 0u);
    EXPECT_FALSE(none.take(0, listPath(0), dateFormatOf(0), platform::fileVersion(listPath(0))));
}

// Only destruction is tested. It must return whether the three threads wait at their window or for
// room, or have read every list, with take never called.
TEST_F(ListReadAheadTest, EndsWhereverTheLoopStopped) {
    // The loop at none of the areas, some, all; the thread waits at its window or has
    // read everything.
    for (const int reached : {-1, 2, static_cast<int>(listCases().size()) - 1}) {
        SCOPED_TRACE(reached);
        ListReadAhead::Plan several = plan();
        several.threads = 3;
        ListReadAhead readAhead(several);
        for (int area = 0; area <= reached; ++area) {
            readAhead.reached(static_cast<std::uint16_t>(area));
        }
    }
}

}  // namespace
}  // namespace tarnel
