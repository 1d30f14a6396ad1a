/*
 * Runs appendToList over lists of each shape the reader meets (CR LF or LF, an unended last line,
 * an empty list, a Ctrl-Z at a line start, after carriage returns or inside a line) and compares
 * the whole result, so a changed old byte fails as surely as a misplaced new line.
 */
#include "adopt/list_append.h"

#include <gtest/gtest.h>

namespace tarnel::adopt {
namespace {

TEST(AppendToList, KeepsEveryByteAndTheListsLineEnds) {
    const std::vector<std::string> lines = {"NEW.ZIP New", "                               more"};
    const struct {
        const char* what;
        std::string list;
        std::string expected;
    } cases[] = {
        {"CR LF", "OLD.ZIP Old\r\n", "OLD.ZIP Old\r\nNEW.ZIP New\r\n" + lines[1] + "\r\n"},
        {"LF only", "OLD.ZIP Old\n", "OLD.ZIP Old\nNEW.ZIP New\n" + lines[1] + "\n"},
        {"no line end at the end", "OLD.ZIP Old\r\nLAST.ZIP Last",
         "OLD.ZIP Old\r\nLAST.ZIP Last\r\nNEW.ZIP New\r\n" + lines[1] + "\r\n"},
        {"no line end at all", "OLD.ZIP Old", "OLD.ZIP Old\r\nNEW.ZIP New\r\n" + lines[1] + "\r\n"},
        {"empty", "", "NEW.ZIP New\r\n" + lines[1] + "\r\n"},
        {"Ctrl-Z ends it", "OLD.ZIP Old\r\n\x1a junk\r\n",
         "OLD.ZIP Old\r\nNEW.ZIP New\r\n" + lines[1] + "\r\n\x1a junk\r\n"},
        {"Ctrl-Z first", "\x1a", "NEW.ZIP New\r\n" + lines[1] + "\r\n\x1a"},
        {"Ctrl-Z after carriage returns", "OLD.ZIP Old\n\r\x1a",
         "OLD.ZIP Old\nNEW.ZIP New\n" + lines[1] + "\n\r\x1a"},
        {"Ctrl-Z inside a line", "OLD.ZIP O\x1ald\r\n",
         "OLD.ZIP O\x1ald\r\nNEW.ZIP New\r\n" + lines[1] + "\r\n"},
    };
    // SCOPED_TRACE names the case in a failure, as every case goes through the same EXPECT_EQ.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(appendToList(c.list, lines), c.expected);
    }
}

}  // namespace
}  // namespace tarnel::adopt
