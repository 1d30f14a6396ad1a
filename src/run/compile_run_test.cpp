/*
 * Checks finishRun against a table of run faults, details, merge flags and area error counts: each
 * row gives the exact standard-error text and exit code, and nothing may reach standard output.
 */
#include "run/compile_run.h"

#include <gtest/gtest.h>

#include <string>

namespace tarnel {
namespace {

using Fault = FileBaseCompiler::RunFault;

TEST(FinishRun, NamesTheRunFaultOnStandardErrorAndAreaErrorsWin) {
    // finishRun compares the detail's path to maxFiles as text, so the details below repeat it
    // exactly.
    const RunPaths paths{"D:\\MAX\\FAREA.DAT", "D:\\IDX\\MaxFiles.Idx", "D:\\IDX\\UniFiles.Idx",
                         "D:\\IDX\\FileBase.Bsy"};
    // The two details differ only in action and reason; only the cannot-merge one, with merged
    // set, earns the -a hint.
    const FileFault full{"D:\\IDX\\MaxFiles.Idx", "cannot write", "No space left on device"};
    const FileFault noOld{"D:\\IDX\\MaxFiles.Idx", "cannot merge", "No such file or directory"};
    const struct {
        Fault fault;
        FileFault detail;
        bool merged;
        std::uint32_t errors;
        std::string printed;
        ExitCode code;
    } cases[] = {
        {Fault::None, {}, false, 0, "", ExitCode::Ok},
        {Fault::None, {}, false, 3, "", ExitCode::AreaErrors},
        {Fault::FileAreaDataUnreadable,
         {"D:\\MAX\\FAREA.DAT", "cannot read the file area data", "Permission denied"},
         false,
         0,
         "tarnel: D:\\MAX\\FAREA.DAT: cannot read the file area data: Permission denied\n",
         ExitCode::FileAreaDataUnreadable},
        {Fault::GlobalIndexNotWritten, full, false, 0,
         "tarnel: D:\\IDX\\MaxFiles.Idx: cannot write: No space left on device\n",
         ExitCode::GlobalIndexNotWritten},
        {Fault::GlobalIndexNotWritten, full, false, 1,
         "tarnel: D:\\IDX\\MaxFiles.Idx: cannot write: No space left on device\n",
         ExitCode::AreaErrors},
        {Fault::GlobalIndexNotWritten, noOld, true, 0,
         "tarnel: D:\\IDX\\MaxFiles.Idx: cannot merge: No such file or directory; run tarnel -a "
         "once to build it\n",
         ExitCode::GlobalIndexNotWritten},
    };
    // A fresh console and counters per row keep one row's printing out of the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.fault));
        SCOPED_TRACE(c.errors);
        StringConsole out;
        RunCounters counters;
        // A nonzero ok count shows that only errors moves the exit code.
        counters.compiledOk = 5;
        counters.errors = c.errors;
        const CompileRunResult run{false, c.fault, c.detail, c.merged};
        EXPECT_EQ(finishRun(out, counters, run, paths), c.code);
        // The fault line goes to standard error only, never into the report.
        EXPECT_EQ(out.text(), "");
        EXPECT_EQ(out.errors(), c.printed);
    }
}

}  // namespace
}  // namespace tarnel
