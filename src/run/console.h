// Where the run prints: standard output in the program, a string in the tests.
// Every text goes through formatted printing with the run's exact format strings.
#pragma once

#include <cstdarg>
#include <string>

namespace tarnel {

class Console {
  public:
    virtual ~Console() = default;

    // Formatted printing, as printf.
    void print(const char* format, ...) __attribute__((format(printf, 2, 3)));

    // Called after each progress text: makes what was printed so far visible to
    // someone who watches it come.
    virtual void flushProgress() {}

  protected:
    virtual void printV(const char* format, std::va_list args) = 0;
};

// Standard output. Progress is flushed only when it is a terminal; a file or a
// pipe keeps its full buffering.
class StdoutConsole final : public Console {
  public:
    StdoutConsole();
    void flushProgress() override;

  protected:
    void printV(const char* format, std::va_list args) override;

  private:
    bool terminal_;
};

// Collects everything printed, byte for byte (a NUL printed by %c included).
class StringConsole final : public Console {
  public:
    const std::string& text() const { return text_; }
    void clear() { text_.clear(); }

  protected:
    void printV(const char* format, std::va_list args) override;

  private:
    std::string text_;
};

}  // namespace tarnel
