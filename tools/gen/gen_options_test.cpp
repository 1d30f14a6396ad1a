/*
 * Tests parse on whole argument lists. One test sets every option to a value other than its
 * default and reads each one back. The other feeds command lines that must be refused and compares
 * the exact std::invalid_argument message. parseArgs builds the argc and argv that parse expects
 * from a vector of strings.
 */
#include "gen/gen_options.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace tarnel::gen {
namespace {

// argv points into the strings of args, a copy that lives until parse returns. parse reads only
// argc entries, so no null end is added.
Options parseArgs(std::vector<std::string> args) {
    args.insert(args.begin(), "tarnel-gen");
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    return parse(static_cast<int>(argv.size()), argv.data());
}

TEST(GenOptionsTest, ReadsEveryOption) {
    // 196605 is 3 times 65535, the largest old index that three areas accept.
    const Options o =
        parseArgs({"board",         "--areas",   "3",   "--files",        "65535", "--mix",
                   "disk:2,none:1", "--desc",    "5:9", "--continuation", "0",     "--disk-files",
                   "sparse",        "--missing", "100", "--own-dir",      "7",     "--old-index",
                   "196605",        "--seed",    "42"});
    EXPECT_EQ(o.folder, "board");
    EXPECT_EQ(o.areas, 3u);
    EXPECT_EQ(o.files, 65535u);
    EXPECT_EQ(o.weightList, 0u);
    EXPECT_EQ(o.weightDisk, 2u);
    EXPECT_EQ(o.weightNone, 1u);
    EXPECT_EQ(o.descMin, 5u);
    EXPECT_EQ(o.descMax, 9u);
    EXPECT_EQ(o.continuation, 0u);
    EXPECT_TRUE(o.sparse);
    EXPECT_EQ(o.missing, 100u);
    EXPECT_EQ(o.ownDir, 7u);
    EXPECT_EQ(o.oldIndex, 196605u);
    EXPECT_EQ(o.seed, 42u);
}

TEST(GenOptionsTest, RefusesWhatNoBoardCanHold) {
    const struct {
        std::vector<std::string> args;
        std::string message;
    } rows[] = {
        {{}, "no folder given"},
        {{"a", "b"}, "more than one folder given"},
        {{"a", "--areas"}, "--areas needs a value"},
        {{"a", "--areas", "0"}, "--areas: 1 to 65535"},
        {{"a", "--areas", "65536"}, "--areas: 1 to 65535"},
        {{"a", "--files", "65536"}, "--files: at most 65535"},
        {{"a", "--files", "x"}, "--files: not a number: x"},
        {{"a", "--mix", "list:0"}, "--mix: every weight is 0"},
        {{"a", "--mix", "tape:1"}, "--mix: unknown mode tape"},
        {{"a", "--desc", "9:5"}, "--desc: MIN <= MAX <= 1000"},
        {{"a", "--missing", "101"}, "--continuation, --missing and --own-dir are percentages"},
        {{"a", "--areas", "1", "--old-index", "65536"},
         "--old-index: more than 65535 entries per area"},
        {{"a", "--size", "1"}, "unknown option --size"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.message);
        // An exception other than std::invalid_argument is not caught and fails the test by
        // itself. A line that is accepted fails through ADD_FAILURE.
        try {
            parseArgs(r.args);
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()), r.message);
        }
    }
}

}  // namespace
}  // namespace tarnel::gen
