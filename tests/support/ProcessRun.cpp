#include "ProcessRun.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <stdexcept>
#include <string>
#include <system_error>

namespace VelmoraTest {

namespace {

// Both ends of a pipe, closed with the object.
struct Pipe {
    int read = -1;
    int write = -1;
    Pipe() {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0)
            throw std::system_error(errno, std::generic_category(), "runProcess: pipe");
        read = ends[0];
        write = ends[1];
    }
    ~Pipe() {
        closeRead();
        closeWrite();
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    void closeRead() {
        if (read >= 0) ::close(read);
        read = -1;
    }
    void closeWrite() {
        if (write >= 0) ::close(write);
        write = -1;
    }
};

// In the child, between fork and exec: async-signal-safe calls only.
[[noreturn]] void execChild(char* const argv[], const Pipe& out, const Pipe& err) {
    ::setpgid(0, 0);  // its own group, so that everything it starts can be killed
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // and it dies with the test
    const int in = ::open("/dev/null", O_RDONLY);
    if (in < 0 || ::dup2(in, 0) < 0 || ::dup2(out.write, 1) < 0 || ::dup2(err.write, 2) < 0)
        ::_exit(127);
    ::execv(argv[0], argv);
    const char message[] = "runProcess: cannot execute the program\n";
    [[maybe_unused]] const ssize_t written = ::write(2, message, sizeof message - 1);
    ::_exit(127);
}

// Reads what `fd` has now into `text`, stopping once `text` holds more than `limit` bytes (a
// fast writer keeps the pipe full); false at end of file.
bool readAvailable(int fd, std::string& text, std::size_t limit) {
    std::array<char, 65536> buffer;
    while (text.size() <= limit) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n > 0) {
            text.append(buffer.data(), static_cast<std::size_t>(n));
            continue;
        }
        if (n == 0) return false;
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK;
    }
    return true;
}

}  // namespace

ProcessResult runProcess(const std::vector<std::string>& command, const ProcessLimits& limits) {
    if (command.empty()) throw std::invalid_argument("runProcess: no program given");
    std::vector<char*> argv;
    for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);

    Pipe out, err;
    const pid_t pid = ::fork();
    if (pid < 0) throw std::system_error(errno, std::generic_category(), "runProcess: fork");
    if (pid == 0) execChild(argv.data(), out, err);
    ::setpgid(pid, pid);  // as the child does: whichever runs first
    out.closeWrite();
    err.closeWrite();
    for (const int fd : {out.read, err.read}) ::fcntl(fd, F_SETFL, O_NONBLOCK);

    ProcessResult result;
    std::string stopped;
    bool outOpen = true, errOpen = true;
    const auto deadline = std::chrono::steady_clock::now() + limits.timeout;
    const auto tooMuch = [&] {
        if (std::max(result.out.size(), result.err.size()) <= limits.maxOutputBytes) return false;
        stopped = "wrote more than " + std::to_string(limits.maxOutputBytes) +
                  " bytes to stdout or stderr";
        return true;
    };
    for (;;) {
        std::array<pollfd, 2> fds{pollfd{outOpen ? out.read : -1, POLLIN, 0},
                                  pollfd{errOpen ? err.read : -1, POLLIN, 0}};
        // Short waits: a program may exit while what it started keeps the pipes open, and
        // once both are closed only its exit is awaited.
        const int waitMs = outOpen || errOpen ? 100 : 5;
        if (::poll(fds.data(), fds.size(), waitMs) < 0 && errno != EINTR)
            throw std::system_error(errno, std::generic_category(), "runProcess: poll");
        if (outOpen && fds[0].revents != 0)
            outOpen = readAvailable(out.read, result.out, limits.maxOutputBytes);
        if (errOpen && fds[1].revents != 0)
            errOpen = readAvailable(err.read, result.err, limits.maxOutputBytes);
        if (tooMuch()) break;
        if (std::chrono::steady_clock::now() > deadline) {
            stopped = "ran longer than " + std::to_string(limits.timeout.count()) + " ms";
            break;
        }
        // Exited, left unreaped (WNOWAIT) so that its process group id cannot be reused yet.
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            info.si_pid == pid) {
            // What it wrote before exiting is in the pipes.
            if (outOpen) readAvailable(out.read, result.out, limits.maxOutputBytes);
            if (errOpen) readAvailable(err.read, result.err, limits.maxOutputBytes);
            tooMuch();
            break;
        }
    }
    // Nothing it started outlives the run.
    ::kill(-pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.out.resize(std::min(result.out.size(), limits.maxOutputBytes));
    result.err.resize(std::min(result.err.size(), limits.maxOutputBytes));
    if (!stopped.empty()) {
        result.err += "\n[runProcess: stopped " + command[0] + ": it " + stopped + "]\n";
        return result;
    }
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

}  // namespace VelmoraTest
