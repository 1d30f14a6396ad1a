/*
 * Checks what both reporters print and count for each status, how the area name is fitted to 62
 * columns, and what a short run of areas gives. The normal and quiet reporters are run side by
 * side on separate StringConsoles and RunCounters, and their counters must come out equal.
 */
#include "run/progress_reporters.h"

#include <gtest/gtest.h>

#include <string>

namespace tarnel {
namespace {

// Builds the counters expected after one call: field indexes the counter set to 1, in declaration
// order from compiledOk to errors, and -1 leaves them all zero.
RunCounters counted(int field) {
    RunCounters c;
    std::uint32_t* fields[] = {&c.compiledOk, &c.readOnly, &c.writeProtected,
                               &c.noFileList, &c.notFound, &c.errors};
    if (field >= 0) *fields[field] = 1;
    return c;
}

struct StatusCase {
    AreaStatus status;
    std::string normal;  // what NormalReporter prints
    std::string quiet;   // what QuietReporter prints for the area "MUSIC"
    int counter;         // index of the counter raised, -1 for none
};

// "MUSIC" is 5 characters and 57 spaces bring it to the 62 columns of %-62.62s.
const std::string kMusicPadded = "MUSIC" + std::string(57, ' ');

TEST(Reporters, PrintAndCountEachStatus) {
    // The values 7 and -4 are cast to AreaStatus and handled as unknown: neither reporter prints
    // or counts anything for them. DownloadDirNotFound and ListDirNotFound share counter 4.
    const StatusCase cases[] = {
        {AreaStatus::Processing, "\nProcessing: " + kMusicPadded + " ", "", -1},
        {AreaStatus::Ok, "Ok", "", 0},
        {AreaStatus::ReadOnly, "RO", "", 1},
        {AreaStatus::WriteProtected, "WP", "", 2},
        {AreaStatus::NoFileList, "Void", "", 3},
        {AreaStatus::DownloadDirNotFound, "Skip", "\nSkipping " + kMusicPadded, 4},
        {AreaStatus::ListDirNotFound, "Skip", "\nSkipping " + kMusicPadded, 4},
        {AreaStatus::Error, "Err!", "\nError on " + kMusicPadded, 5},
        {static_cast<AreaStatus>(7), "", "", -1},
        {static_cast<AreaStatus>(-4), "", "", -1},
    };
    for (const StatusCase& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.status));
        StringConsole normalOut, quietOut;
        RunCounters normalCounters, quietCounters;
        // A fresh reporter, console and counters for each case, so each counter check sees exactly
        // one call.
        NormalReporter(normalOut, normalCounters)("MUSIC", c.status);
        QuietReporter(quietOut, quietCounters)("MUSIC", c.status);
        EXPECT_EQ(normalOut.text(), c.normal);
        EXPECT_EQ(quietOut.text(), c.quiet);
        EXPECT_EQ(normalCounters, counted(c.counter));
        EXPECT_EQ(quietCounters, counted(c.counter));
    }
}

// Names of 0, 62, 63 and 200 characters: the empty name becomes 62 spaces, and the 63-character
// name loses its last 'C' to the cut.
TEST(Reporters, AreaNameTakesExactly62Columns) {
    const struct {
        std::string name;
        std::string shown;
    } cases[] = {
        {"", std::string(62, ' ')},
        {std::string(62, 'A'), std::string(62, 'A')},
        {std::string(61, 'A') + "BC", std::string(61, 'A') + "B"},
        {std::string(200, 'Z'), std::string(62, 'Z')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.size());
        StringConsole out;
        RunCounters counters;
        NormalReporter(out, counters)(c.name, AreaStatus::Processing);
        // Both reporters write to the same console, so the text is the padded Processing line
        // followed by the padded Error line.
        QuietReporter(out, counters)(c.name, AreaStatus::Error);
        EXPECT_EQ(out.text(), "\nProcessing: " + c.shown + " " + "\nError on " + c.shown);
    }
}

TEST(Reporters, ARunOfAreasGivesOneLineEachAndTheSameCounters) {
    const std::pair<const char*, AreaStatus> areas[] = {
        {"FILES", AreaStatus::Ok},      {"CDROM", AreaStatus::DownloadDirNotFound},
        {"UPLOADS", AreaStatus::Error}, {"OLD", AreaStatus::NoFileList},
        {"MUSIC", AreaStatus::Ok},
    };
    StringConsole normalOut, quietOut;
    RunCounters normalCounters, quietCounters;
    // Both reporters are stored as ProgressReporter, the same callable type a run uses, and called
    // through it.
    const ProgressReporter normal = NormalReporter(normalOut, normalCounters);
    const ProgressReporter quiet = QuietReporter(quietOut, quietCounters);
    for (const auto& [name, status] : areas) {
        for (const ProgressReporter* reporter : {&normal, &quiet}) {
            (*reporter)(name, AreaStatus::Processing);
            (*reporter)(name, status);
        }
    }
    // Fills a name with spaces to 62 characters; every name in this run is shorter than that.
    auto pad = [](std::string name) { return name + std::string(62 - name.size(), ' '); };
    EXPECT_EQ(normalOut.text(),
              "\nProcessing: " + pad("FILES") + " Ok" + "\nProcessing: " + pad("CDROM") + " Skip" +
                  "\nProcessing: " + pad("UPLOADS") + " Err!" + "\nProcessing: " + pad("OLD") +
                  " Void" + "\nProcessing: " + pad("MUSIC") + " Ok");
    // The quiet output holds only CDROM (skipped) and UPLOADS (error); its Processing calls print
    // nothing.
    EXPECT_EQ(quietOut.text(), "\nSkipping " + pad("CDROM") + "\nError on " + pad("UPLOADS"));
    // FILES and MUSIC give compiledOk 2, CDROM gives notFound 1, UPLOADS gives errors 1 and OLD
    // gives noFileList 1; Processing adds to none of them.
    RunCounters expected;
    expected.compiledOk = 2;
    expected.notFound = 1;
    expected.errors = 1;
    expected.noFileList = 1;
    EXPECT_EQ(normalCounters, expected);
    EXPECT_EQ(quietCounters, expected);
}

}  // namespace
}  // namespace tarnel
