#include "run/compile_run.h"

#include <gtest/gtest.h>

#include <string>

namespace tarnel {
namespace {

using Fault = FileBaseCompiler::RunFault;

TEST(FinishRun, NamesTheRunFaultAndAreaErrorsWin) {
    const RunPaths paths{"D:\\MAX\\FAREA.DAT", "D:\\IDX\\MaxFiles.Idx", "D:\\IDX\\UniFiles.Idx",
                         "D:\\IDX\\FileBase.Bsy"};
    const struct {
        Fault fault;
        std::uint32_t errors;
        std::string printed;
        ExitCode code;
    } cases[] = {
        {Fault::None, 0, "", ExitCode::Ok},
        {Fault::None, 3, "", ExitCode::AreaErrors},
        {Fault::FileAreaDataUnreadable, 0,
         "D:\\MAX\\FAREA.DAT: cannot read the file area data file !\n",
         ExitCode::FileAreaDataUnreadable},
        {Fault::GlobalIndexNotWritten, 0, "D:\\IDX\\MaxFiles.Idx: global index not written !\n",
         ExitCode::GlobalIndexNotWritten},
        {Fault::GlobalIndexNotWritten, 1, "D:\\IDX\\MaxFiles.Idx: global index not written !\n",
         ExitCode::AreaErrors},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.fault));
        SCOPED_TRACE(c.errors);
        StringConsole out;
        RunCounters counters;
        counters.compiledOk = 5;
        counters.errors = c.errors;
        EXPECT_EQ(finishRun(out, counters, c.fault, paths), c.code);
        EXPECT_EQ(out.text(), c.printed);
    }
}

}  // namespace
}  // namespace tarnel
