#include "run/console.h"

#include <cstdio>

namespace tarnel {

void Console::print(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    printV(format, args);
    va_end(args);
}

void StdoutConsole::flushProgress() {
    std::fflush(stdout);
}

void StdoutConsole::errorLine(const std::string& line) {
    // What the report printed so far comes first where both go to one place.
    std::fflush(stdout);
    std::fputs(line.c_str(), stderr);
}

void StdoutConsole::printV(const char* format, std::va_list args) {
    std::vprintf(format, args);
}

void StringConsole::printV(const char* format, std::va_list args) {
    std::va_list measure;
    va_copy(measure, args);
    const int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (length <= 0) return;
    const std::size_t start = text_.size();
    // vsnprintf writes a terminator; room for it, then drop it.
    text_.resize(start + static_cast<std::size_t>(length) + 1);
    std::vsnprintf(text_.data() + start, static_cast<std::size_t>(length) + 1, format, args);
    text_.resize(start + static_cast<std::size_t>(length));
}

}  // namespace tarnel
