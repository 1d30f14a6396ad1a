// The run's compile object: the one walk over the areas of farea.dat, from each
// area's list to its compiled files, and the global index at the end.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "compile/area_selection.h"
#include "compile/area_status.h"
#include "support/file_replacement.h"

namespace tarnel {

class FileBaseCompiler {
  public:
    FileBaseCompiler(char continuationChar, int continuationColumn, std::uint16_t optionBits);
    ~FileBaseCompiler();
    FileBaseCompiler(const FileBaseCompiler&) = delete;
    FileBaseCompiler& operator=(const FileBaseCompiler&) = delete;

    AreaSelection& selection();

    // Compiles every selected area and writes MaxFiles.Idx and UniFiles.Idx
    // (merged with the old MaxFiles.Idx when CompileFlags::SelectAreas is set).
    // 0, or -1 when farea.dat could not be opened, an area ended with
    // AreaStatus::Error, or the global index could not be written.
    int compileAll(std::string_view fileAreaDataPath, std::uint16_t compileFlags,
                   std::string_view maxFilesPath, std::string_view uniFilesPath,
                   const ProgressReporter& reporter);

    // What went wrong with the run as a whole in the last compileAll, for the run's
    // own message: farea.dat not readable, or the global index not written.
    enum class RunFault { None, FileAreaDataUnreadable, GlobalIndexNotWritten };
    RunFault lastRunFault() const;
    // The path, action and reason of the run-wide fault.
    const FileFault& lastRunFaultDetail() const;

    // Told of every failure of the machine met in an area (the area then ends
    // AreaStatus::Error) and of notes such as an area cut at its 65,535th file, as
    // they happen, before the area's final status is reported.
    using FaultReporter = std::function<void(const FileFault&)>;
    void setFaultReporter(FaultReporter reporter);

    // True when the last compileAll left some area with part of its files moved
    // (see AreaOutput::partlyMoved): the base needs a full run.
    bool leftAreaMixed() const;

    // Threads of the prefetch that runs ahead of compileAll's loop (see
    // AreaPrefetch); 0 runs without one.
    void setPrefetchThreads(unsigned threads);
    // Threads that read the next areas' lists ahead of the loop (see
    // ListReadAhead); 0 runs without them.
    void setListReaders(unsigned threads);
    // Threads that write the global index once the loop is done, the loop's own
    // among them (see IndexAccumulator::setThreads); 1 writes it on the loop's alone.
    void setIndexThreads(unsigned threads);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tarnel
