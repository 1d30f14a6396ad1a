/*
 * Starts a program with fork and execve, writes its standard input and collects its standard
 * output and error through pipes until both close or the timeout passes. Arguments and environment
 * are built before the fork, so the child only makes system calls. A fourth, close-on-exec pipe
 * tells the parent whether the start itself failed. The parent then serves the three pipes with
 * poll, kills the child at the deadline and reaps it for its exit code or signal.
 */
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <stdexcept>

#include "testing/run_program.h"

extern char** environ;

namespace tarnel::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Merges the inherited variables and the option changes in one map, so a later entry of a name
// replaces an earlier one and the result comes out sorted by name: {TZ=UTC, HOME unset} over an
// inherited HOME and PATH gives PATH and TZ.
std::vector<std::string> buildEnvironment(const RunOptions& options) {
    std::map<std::string, std::string> vars;
    if (options.inheritEnvironment) {
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string text(*entry);
            const std::size_t eq = text.find('=');
            if (eq == std::string::npos) continue;
            // Splits at the first '=', so A=b=c gives the name A and the value b=c.
            vars[text.substr(0, eq)] = text.substr(eq + 1);
        }
    }
    for (const auto& [name, value] : options.env) {
        if (value) {
            vars[name] = *value;
        } else {
            vars.erase(name);
        }
    }
    std::vector<std::string> result;
    for (const auto& [name, value] : vars) result.push_back(name + "=" + value);
    return result;
}

// Owns both ends of a pipe; -1 marks a closed end, so closing it twice does nothing. O_CLOEXEC
// keeps every end out of the executed program, while the dup2 copies on 0, 1 and 2 do not carry
// the flag and stay.
struct Pipe {
    int read = -1;
    int write = -1;
    Pipe() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        read = fds[0];
        write = fds[1];
    }
    ~Pipe() {
        closeRead();
        closeWrite();
    }
    void closeRead() {
        if (read >= 0) ::close(read);
        read = -1;
    }
    void closeWrite() {
        if (write >= 0) ::close(write);
        write = -1;
    }
};

}  // namespace

RunResult runProgram(const std::filesystem::path& program, const RunOptions& options) {
    // Everything the child needs is prepared before the fork: after it, only
    // async-signal-safe calls.
    std::vector<std::string> argStrings;
    argStrings.push_back(program.string());
    argStrings.insert(argStrings.end(), options.args.begin(), options.args.end());
    std::vector<char*> argv;
    for (std::string& arg : argStrings) argv.push_back(arg.data());
    argv.push_back(nullptr);

    std::vector<std::string> envStrings = buildEnvironment(options);
    std::vector<char*> envp;
    for (std::string& var : envStrings) envp.push_back(var.data());
    envp.push_back(nullptr);

    const std::string workDir = options.workingDirectory.string();
    Pipe in, out, err;
    Pipe execStatus;  // closed by a successful exec; carries errno when it fails
    const std::optional<rlim_t> maxOpenFiles = options.maxOpenFiles;
    std::optional<std::pair<uid_t, gid_t>> user;
    if (options.user)
        user = std::make_pair(uid_t{options.user->first}, gid_t{options.user->second});

    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    // In the child the steps run in order, and the first that fails skips the rest and execve; its
    // errno goes back through execStatus and the child exits with 127.
    if (pid == 0) {
        ::dup2(in.read, STDIN_FILENO);
        ::dup2(out.write, STDOUT_FILENO);
        ::dup2(err.write, STDERR_FILENO);
        bool ready = workDir.empty() || ::chdir(workDir.c_str()) == 0;
        if (ready && user) {
            // Groups are dropped and the group is set before the user, because after setuid a
            // process that was root can no longer change them.
            ready = ::setgroups(0, nullptr) == 0 && ::setgid(user->second) == 0 &&
                    ::setuid(user->first) == 0;
        }
        if (ready && maxOpenFiles) {
            const struct rlimit limit { *maxOpenFiles, *maxOpenFiles };
            ready = ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
        }
        // execve returns only on failure, so errno below holds the reason.
        if (ready) ::execve(argv[0], argv.data(), envp.data());
        const int error = errno;
        [[maybe_unused]] const ssize_t ignored = ::write(execStatus.write, &error, sizeof error);
        ::_exit(127);
    }
    // The parent closes the child's ends; its own write ends would otherwise keep out and err from
    // ever reaching end of file and keep the read below waiting.
    in.closeRead();
    out.closeWrite();
    err.closeWrite();
    execStatus.closeWrite();
    int execError = 0;
    ssize_t got;
    // The read returns 0 once a successful exec closes the child's copy of the write end, or the
    // child's errno when the start failed.
    while ((got = ::read(execStatus.read, &execError, sizeof execError)) < 0 && errno == EINTR) {
    }
    if (got > 0) {
        ::waitpid(pid, nullptr, 0);
        throw std::runtime_error("cannot run " + program.string() + ": " +
                                 std::strerror(execError));
    }

    // A child that ends before it has read all its input must not end this process.
    struct sigaction ignorePipe {};
    ignorePipe.sa_handler = SIG_IGN;
    struct sigaction previousPipe {};
    ::sigaction(SIGPIPE, &ignorePipe, &previousPipe);

    // Feed the input, then collect both outputs until they close or time runs out.
    RunResult result;
    std::size_t fed = 0;
    // With no input the child sees end of file at once; otherwise the write end is made
    // non-blocking, so a full pipe cannot stall the reading of the outputs.
    if (options.input.empty()) in.closeWrite();
    if (in.write >= 0) ::fcntl(in.write, F_SETFL, O_NONBLOCK);
    const Clock::time_point deadline = Clock::now() + options.timeout;
    while (out.read >= 0 || err.read >= 0) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            ::kill(pid, SIGKILL);
            result.timedOut = true;
            break;
        }
        // A closed end is -1, which poll ignores, so finished streams drop out of the set.
        pollfd fds[3] = {{out.read, POLLIN, 0}, {err.read, POLLIN, 0}, {in.write, POLLOUT, 0}};
        if (::poll(fds, 3, static_cast<int>(left.count())) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].revents == 0) continue;
            Pipe& pipe = i == 0 ? out : err;
            std::string& sink = i == 0 ? result.out : result.err;
            char buffer[4096];
            const ssize_t n = ::read(pipe.read, buffer, sizeof buffer);
            if (n > 0) {
                sink.append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                pipe.closeRead();
            }
        }
        if (fds[2].revents != 0) {
            // Without POLLOUT, for example POLLERR once the child has closed its input, this
            // counts as a failed write.
            const ssize_t n =
                (fds[2].revents & POLLOUT) != 0
                    ? ::write(in.write, options.input.data() + fed, options.input.size() - fed)
                    : -1;
            if (n > 0) fed += static_cast<std::size_t>(n);
            if (n < 0 && errno == EAGAIN) continue;
            // A failed write, EPIPE from a child that stopped reading included, or the last byte
            // fed closes the input, which the child then reads as end of file.
            if (n < 0 || fed == options.input.size()) in.closeWrite();
        }
    }
    in.closeWrite();
    ::sigaction(SIGPIPE, &previousPipe, nullptr);

    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A killed child leaves exitCode at -1 and reports its signal instead; after the deadline that
    // is SIGKILL, with timedOut set.
    if (WIFEXITED(status)) {
        result.exitCode = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
    return result;
}

}  // namespace tarnel::testing
