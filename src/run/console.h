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
    // someone who watches it come, and to the log of a run that is killed.
    virtual void flushProgress() {}

    // One line of standard error, "tarnel: " and the text: why something failed.
    // Never part of the report.
    void printError(const std::string& text) { errorLine("tarnel: " + text + "\n"); }

  protected:
    virtual void printV(const char* format, std::va_list args) = 0;
    virtual void errorLine(const std::string& line) = 0;
};

// Standard output, flushed after each progress text also when it is a file or a
// pipe; errors on standard error.
class StdoutConsole final : public Console {
  public:
    void flushProgress() override;

  protected:
    void printV(const char* format, std::va_list args) override;
    void errorLine(const std::string& line) override;
};

// Collects everything printed, byte for byte (a NUL printed by %c included).
class StringConsole final : public Console {
  public:
    const std::string& text() const { return text_; }
    // The lines of standard error, each with its "tarnel: " and line feed.
    const std::string& errors() const { return errors_; }
    void clear() {
        text_.clear();
        errors_.clear();
    }

  protected:
    void printV(const char* format, std::va_list args) override;
    void errorLine(const std::string& line) override { errors_ += line; }

  private:
    std::string text_;
    std::string errors_;
};

}  // namespace tarnel
