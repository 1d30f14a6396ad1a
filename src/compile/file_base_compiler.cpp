#include "compile/file_base_compiler.h"

#include "support/shared_open.h"

namespace tarnel {

// Placeholder until the compile loop lands: compiles nothing.
struct FileBaseCompiler::Impl {
    AreaSelection selection;
    RunFault fault = RunFault::None;
};

FileBaseCompiler::FileBaseCompiler(char, int, std::uint16_t) : impl_(std::make_unique<Impl>()) {
    installCriticalErrorHandler();
}

FileBaseCompiler::~FileBaseCompiler() = default;

AreaSelection& FileBaseCompiler::selection() { return impl_->selection; }

int FileBaseCompiler::compileAll(std::string_view, std::uint16_t, std::string_view, std::string_view,
                                 const ProgressReporter&) {
    return 0;
}

FileBaseCompiler::RunFault FileBaseCompiler::lastRunFault() const { return impl_->fault; }

}  // namespace tarnel
