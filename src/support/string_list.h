// An ordered list of owned strings with one iteration cursor.
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>

namespace tarnel {

class StringList {
  public:
    // Appends a copy of the text; the order of appends is kept, duplicates too.
    void append(std::string_view text) { items_.emplace_back(text); }

    // With restart true the iteration starts at the head. Gives the next string and
    // moves on, or nullptr when the list is used up (or empty). Before the first
    // restart there is no cursor and nothing is given. The strings stay where they
    // are while others are appended.
    const std::string* next(bool restart);

    std::size_t size() const { return items_.size(); }
    bool empty() const { return items_.empty(); }

  private:
    std::deque<std::string> items_;  // a deque keeps handed-out strings in place
    std::size_t cursor_ = 0;
    bool started_ = false;  // the cursor points at a string
};

}  // namespace tarnel
