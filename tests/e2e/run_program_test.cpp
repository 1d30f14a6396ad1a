// The helper that runs programs for the end-to-end tests.
#include "testing/run_program.h"

#include <gtest/gtest.h>

#include <csignal>
#include <stdexcept>

#include "testing/temp_dir.h"

namespace tarnel::testing {
namespace {

// Puts "-c" and the script ahead of any arguments already in options, so those arguments reach the
// script as $0, $1 and so on.
RunResult shell(const std::string& script, RunOptions options = {}) {
    options.args.insert(options.args.begin(), {"-c", script});
    return runProgram("/bin/sh", options);
}

TEST(RunProgram, CapturesOutputsAndTheExitCode) {
    const RunResult r = shell("printf 'a\\0b'; printf err >&2; exit 3");
    // The output holds a NUL byte, so the expected value is built with an explicit length of 3;
    // this shows the capture does not stop at NUL.
    EXPECT_EQ(r.out, std::string("a\0b", 3));
    EXPECT_EQ(r.err, "err");
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_FALSE(r.timedOut);
}

TEST(RunProgram, EnvironmentOverridesAndRemovals) {
    const ScopedEnv inherited("TARNEL_RUN_PROGRAM_INHERITED", "kept");
    const ScopedEnv removed("TARNEL_RUN_PROGRAM_REMOVED", "there");
    RunOptions options;
    options.env = {{"TARNEL_RUN_PROGRAM_SET", "new value"},
                   {"TARNEL_RUN_PROGRAM_REMOVED", std::nullopt}};
    // ${VAR-unset} gives "unset" only for a variable that is not set at all, so the nullopt entry
    // must remove the variable, not set it to an empty value.
    const RunResult r = shell(
        "echo \"$TARNEL_RUN_PROGRAM_INHERITED|$TARNEL_RUN_PROGRAM_SET|"
        "${TARNEL_RUN_PROGRAM_REMOVED-unset}\"",
        options);
    EXPECT_EQ(r.out, "kept|new value|unset\n");

    // Without inheritance the ScopedEnv variable is gone, but options.env is still applied.
    options.inheritEnvironment = false;
    const RunResult clean = shell("echo \"${TARNEL_RUN_PROGRAM_INHERITED-unset}\"", options);
    EXPECT_EQ(clean.out, "unset\n");
}

TEST(RunProgram, WorkingDirectoryAndInput) {
    const TempDir dir;
    dir.write("here.txt", "x");
    RunOptions options;
    options.workingDirectory = dir.path();
    options.input = std::string(100000, 'i');  // more than a pipe holds at once
    const RunResult r = shell("ls; wc -c", options);
    EXPECT_EQ(r.out.substr(0, 9), "here.txt\n");
    EXPECT_NE(r.out.find("100000"), std::string::npos) << r.out;
}

TEST(RunProgram, KillsAProgramThatOutlivesTheTimeout) {
    RunOptions options;
    options.timeout = std::chrono::milliseconds(200);
    // exec turns the shell into sleep, so the timeout kills sleep itself rather than a shell above
    // it.
    const RunResult r = shell("exec sleep 30", options);
    EXPECT_TRUE(r.timedOut);
    EXPECT_EQ(r.exitCode, -1);
    EXPECT_EQ(r.signal, SIGKILL);
}

TEST(RunProgram, AProgramThatCannotStartThrows) {
    EXPECT_THROW(runProgram("/nonexistent/program"), std::runtime_error);
    RunOptions options;
    // A run also throws when its working directory is missing, even if the program exists.
    options.workingDirectory = "/nonexistent/folder";
    EXPECT_THROW(runProgram("/bin/true", options), std::runtime_error);
}

}  // namespace
}  // namespace tarnel::testing
