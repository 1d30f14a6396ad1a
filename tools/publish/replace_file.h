// Replacing an output file whole: the new bytes go to a temporary file beside the
// target, which is then renamed over it, so a reader (a web server, a caller's
// download) sees either the old file or the new one, never a mixture. When the new
// bytes equal the old ones the target is left alone, date included.
//
// Kept to this small interface so that it can give way to a shared operation of the
// file layer with the same meaning.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

namespace tarnel::publish {

class FileReplacement {
  public:
    enum class Outcome { Unchanged, Replaced, Failed };

    // Creates the temporary file (the target's name with ".new" and the process id
    // added, in the same folder). On failure every later call fails too.
    explicit FileReplacement(std::filesystem::path target);
    // Removes the temporary file when commit was not reached.
    ~FileReplacement();
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;

    // Appends bytes. False once anything has failed.
    bool write(std::string_view bytes);

    // Ends the writing: the target replaced, left as it was because its bytes are
    // the same, or (Failed) left as it was with error() saying why.
    Outcome commit();

    const std::string& error() const { return error_; }
    const std::filesystem::path& target() const { return target_; }

  private:
    bool fail(std::string_view action, int errorNumber);
    bool flushBuffer();

    std::filesystem::path target_;
    std::filesystem::path temp_;
    std::FILE* out_ = nullptr;
    std::FILE* old_ = nullptr;  // the old target, compared as the new bytes come
    bool same_ = true;          // every byte so far equals the old file's
    bool failed_ = false;
    std::string buffer_;
    std::string oldChunk_;
    std::string error_;
};

// Writes the whole text with a FileReplacement.
FileReplacement::Outcome replaceFile(const std::filesystem::path& target, std::string_view bytes,
                                     std::string& error);

}  // namespace tarnel::publish
