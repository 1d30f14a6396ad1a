/*
 * Drives StringList through short scripts of appends and next calls, each row on a fresh list,
 * checking which string, or none, each next gives. A second test checks that a pointer already
 * handed out stays valid while a thousand more strings are appended.
 */
#include "support/string_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnel {
namespace {

// One step of a script: append a text, or call next and expect a string or none.
struct Step {
    enum Kind { Append, Next } kind;
    bool restart = false;
    const char* text = nullptr;  // appended, or expected (nullptr: none)
};

Step append(const char* text) {
    return {Step::Append, false, text};
}
Step next(bool restart, const char* expected) {
    return {Step::Next, restart, expected};
}

TEST(StringListTest, IterationScripts) {
    struct Row {
        const char* name;
        std::vector<Step> steps;
    };
    // The rows pin the cursor rules: an append while the cursor is on a string is reached, an
    // append after the list ran out waits for a restart, and restarting an empty list leaves no
    // cursor for later appends.
    const std::vector<Row> rows = {
        {"empty list", {next(true, nullptr), next(false, nullptr)}},
        {"no cursor before the first restart",
         {append("A"), next(false, nullptr), next(true, "A")}},
        {"order and duplicates kept",
         {append("A"), append("B"), append("A"), next(true, "A"), next(false, "B"),
          next(false, "A"), next(false, nullptr), next(false, nullptr)}},
        {"restart at any time",
         {append("A"), append("B"), next(true, "A"), next(true, "A"), next(false, "B")}},
        {"append while the cursor is on a string is reached",
         {append("A"), append("B"), next(true, "A"), append("C"), next(false, "B"),
          next(false, "C"), next(false, nullptr)}},
        {"append after the end is not reached without a restart",
         {append("A"), next(true, "A"), append("B"), next(false, nullptr), next(true, "A"),
          next(false, "B")}},
        {"restart of an empty list then append",
         {next(true, nullptr), append("A"), next(false, nullptr), next(true, "A")}},
        {"empty strings are strings", {append(""), next(true, ""), next(false, nullptr)}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        StringList list;
        int index = 0;
        for (const Step& step : row.steps) {
            // The step index in the trace shows which step of a row failed.
            SCOPED_TRACE(index++);
            if (step.kind == Step::Append) {
                list.append(step.text);
                continue;
            }
            const std::string* got = list.next(step.restart);
            if (step.text == nullptr) {
                EXPECT_EQ(got, nullptr);
            } else {
                // ASSERT ends the row before a null pointer would be dereferenced.
                ASSERT_NE(got, nullptr);
                EXPECT_EQ(*got, step.text);
            }
        }
    }
}

TEST(StringListTest, HandedOutStringsStayPutWhileTheListGrows) {
    StringList list;
    list.append("first");
    const std::string* first = list.next(true);
    // A thousand appends could move the elements of a vector; the deque keeps the first string
    // where it was.
    for (int i = 0; i < 1000; ++i) list.append(std::to_string(i));
    EXPECT_EQ(*first, "first");
    EXPECT_EQ(list.size(), 1001u);
}

}  // namespace
}  // namespace tarnel
