/*
 * Runs the command under test as a child process and reports its output and how it ended. run
 * opens one channel per standard descriptor, launch forks and waits for the exec to succeed or
 * fail, and collect drains pipes and terminals while polling for exits until the deadline; regular
 * files are read back only after that. run_crowd sends many children through the same pipes.
 * set_command must come before either, since the command is shared state. Failing system calls in
 * the harness mostly surface as exceptions carrying the errno text.
 */
#include "process.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

extern char **environ;

namespace blackbox {
namespace {

using Clock = std::chrono::steady_clock;

std::vector<std::string> g_command;

[[noreturn]] void fail(const std::string &what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

// Returns rc unchanged so that a call can be wrapped in place. The message comes from errno, so
// nothing may run between the failing call and this check.
int checked(int rc, const char *what) {
    if (rc < 0) fail(what);
    return rc;
}

// An unlinked temporary regular file.
int temp_file() {
    const char *dir = std::getenv("TMPDIR");
    std::string path = std::string(dir && *dir ? dir : "/tmp") + "/blackbox-XXXXXX";
    // mkostemp replaces the X's inside path itself, which is why the unlink below finds the right
    // name.
    int fd = checked(mkostemp(path.data(), O_CLOEXEC), "mkostemp");
    unlink(path.c_str());
    return fd;
}

// Reads by explicit offset because the harness's descriptor shares its file position with the
// child's duplicate: after the child has written 28 bytes, a plain read would start at 28 and find
// nothing.
std::string read_file(int fd) {
    std::string data;
    char buf[4096];
    off_t at = 0;
    for (;;) {
        ssize_t n = pread(fd, buf, sizeof buf, at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        data.append(buf, static_cast<size_t>(n));
        at += n;
    }
    return data;
}

// One end of a standard descriptor: `child` is what the child gets (-1 for
// closed), `parent` what the harness keeps (to read from, or just to hold).
struct Channel {
    Io io = Io::closed;
    int child = -1;
    int parent = -1;
};

void close_fd(int &fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

// The caller owns both descriptors of the result. output only matters for Io::pipe, where it
// decides which end the child gets.
Channel open_channel(Io io, bool output) {
    Channel c;
    c.io = io;
    int p[2];
    switch (io) {
    case Io::closed:
        break;
    case Io::null:
        c.child = checked(open("/dev/null", O_RDWR | O_CLOEXEC), "open /dev/null");
        break;
    case Io::full:
        c.child = checked(open("/dev/full", O_WRONLY | O_CLOEXEC), "open /dev/full");
        break;
    case Io::read_only: {
        int fd = temp_file();
        // Opening through /proc gives a new open file description with its own access mode, which
        // a duplicate could not have, and works although the file is already unlinked. Writes to
        // it fail.
        c.child = checked(open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_RDONLY | O_CLOEXEC),
                          "reopen read-only");
        close(fd);
        break;
    }
    case Io::pipe:
        checked(pipe2(p, O_CLOEXEC), "pipe2");
        c.parent = output ? p[0] : p[1];
        c.child = output ? p[1] : p[0];
        break;
    case Io::broken_pipe:
        checked(pipe2(p, O_CLOEXEC), "pipe2");
        // With the only reader closed before the fork, the child's first write already meets a
        // broken pipe.
        close(p[0]);
        c.child = p[1];
        break;
    case Io::file:
        c.parent = temp_file();
        c.child = checked(fcntl(c.parent, F_DUPFD_CLOEXEC, 0), "dup");
        break;
    case Io::pty: {
        c.parent = checked(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC), "posix_openpt");
        checked(grantpt(c.parent), "grantpt");
        checked(unlockpt(c.parent), "unlockpt");
        c.child = checked(open(ptsname(c.parent), O_RDWR | O_NOCTTY | O_CLOEXEC), "open pty");
        termios t{};
        checked(tcgetattr(c.child, &t), "tcgetattr");
        // Raw mode turns off output processing; otherwise the terminal would turn "\n" into "\r\n"
        // and the captured bytes would differ from those written.
        cfmakeraw(&t);
        checked(tcsetattr(c.child, TCSANOW, &t), "tcsetattr");
        break;
    }
    }
    return c;
}

bool readable(const Channel &c) {
    return c.parent >= 0 && (c.io == Io::pipe || c.io == Io::pty);
}

// In the child between fork and exec. The harness has one thread, so any
// call would do; these are async-signal-safe all the same, but for the PATH
// search of execvpe.
[[noreturn]] void exec_child(const int (&fds)[4], bool ignore_sigpipe, char *const argv[],
                             char *const envp[], int report) {
    // The signal mask and ignored signals survive exec, so the child would otherwise inherit the
    // harness's own settings, such as the ignored SIGPIPE.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction sa {};
    sa.sa_handler = ignore_sigpipe ? SIG_IGN : SIG_DFL;
    sigaction(SIGPIPE, &sa, nullptr);
    setsid();
    // Move every source, and the report pipe, out of the way first so that no
    // dup2 or close below clobbers another.
    report = fcntl(report, F_DUPFD_CLOEXEC, 10);
    int high[4];
    for (int i = 0; i < 4; ++i) high[i] = fds[i] >= 0 ? fcntl(fds[i], F_DUPFD_CLOEXEC, 10) : -1;
    for (int i = 0; i < 4; ++i) {
        if (high[i] >= 0) {
            // dup2 leaves close-on-exec off on its target, so 0 to 3 survive the exec while the
            // high copies vanish. The fail jumped to is the label below, not the function.
            if (dup2(high[i], i) < 0) goto fail;
        } else {
            close(i);
        }
    }
    // Everything else the harness holds is close-on-exec; be sure of strays.
    for (int fd = 4; fd < 1024; ++fd)
        if (fd != report && (fcntl(fd, F_GETFD) & FD_CLOEXEC) == 0) close(fd);
    // Returns only on failure. On success close-on-exec shuts the report pipe, and launch takes
    // that end of file as good news.
    execvpe(argv[0], argv, envp);
fail:
    int e = errno;
    (void)!write(report, &e, sizeof e);
    _exit(127);
}

// pointers refers into this object's own strings, so strings must not change afterwards, and a
// copy would still point into the original.
struct Argv {
    std::vector<std::string> strings;
    std::vector<char *> pointers;
    explicit Argv(std::vector<std::string> s) : strings(std::move(s)) {
        for (auto &x : strings) pointers.push_back(x.data());
        pointers.push_back(nullptr);
    }
};

// Returns once the child has reported or its exec has closed the report pipe. The descriptors in
// fds stay the caller's to close.
pid_t launch(const int (&fds)[4], const Options &options) {
    if (g_command.empty()) throw std::runtime_error("no command to test");
    std::vector<std::string> words = g_command;
    words.insert(words.end(), options.args.begin(), options.args.end());
    Argv argv(std::move(words));
    std::vector<std::string> env_strings;
    // An environment that is set but empty gives the child no variables at all; only an unset one
    // copies the harness's.
    if (options.env) {
        env_strings = *options.env;
    } else {
        for (char **e = environ; *e; ++e) env_strings.emplace_back(*e);
    }
    Argv envp(std::move(env_strings));

    int report[2];
    checked(pipe2(report, O_CLOEXEC), "pipe2");
    pid_t pid = fork();
    if (pid < 0) fail("fork");
    if (pid == 0) exec_child(fds, options.ignore_sigpipe, argv.pointers.data(), envp.pointers.data(), report[1]);
    // While the harness held this write end, the read below would never see end of file.
    close(report[1]);
    int e = 0;
    ssize_t n;
    do n = read(report[0], &e, sizeof e);
    while (n < 0 && errno == EINTR);
    close(report[0]);
    if (n == sizeof e) {
        // Reaps the failed child first, then puts its errno back, since fail builds its message
        // from errno.
        waitpid(pid, nullptr, 0);
        errno = e;
        fail("cannot start " + g_command.front());
    }
    return pid;
}

void record_status(Outcome &o, int status) {
    o.finished = true;
    if (WIFEXITED(status)) {
        o.exited = true;
        o.exit_code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        o.signal = WTERMSIG(status);
    }
}

// Reads every stream until it ends and waits for every process, or gives up at
// the deadline and kills what is left.
void collect(std::vector<std::pair<int, std::string *>> streams, std::vector<pid_t> pids,
             std::vector<Outcome> &outcomes, Clock::time_point deadline) {
    // Both conditions are needed to finish: a process may exit with output still in the pipe.
    // pids[i] belongs to outcomes[i], and -1 marks one already reaped.
    for (;;) {
        for (size_t i = 0; i < pids.size(); ++i) {
            int status;
            if (pids[i] > 0 && waitpid(pids[i], &status, WNOHANG) == pids[i]) {
                record_status(outcomes[i], status);
                pids[i] = -1;
            }
        }
        bool running = false;
        for (pid_t p : pids) running |= p > 0;
        if (!running && streams.empty()) return;
        if (Clock::now() > deadline) {
            for (pid_t p : pids)
                if (p > 0) {
                    // A killed process never reaches record_status, so describe reports it as
                    // still running rather than killed by a signal. Output read so far is kept.
                    kill(p, SIGKILL);
                    waitpid(p, nullptr, 0);
                }
            return;
        }
        std::vector<pollfd> pfds;
        for (auto &s : streams) pfds.push_back({s.first, POLLIN, 0});
        // An exit does not wake poll, so the 10 ms limit brings the loop back to waitpid; with no
        // streams left it is simply a short sleep.
        if (poll(pfds.data(), pfds.size(), 10) < 0 && errno != EINTR) fail("poll");
        // Goes backwards so that erasing keeps pfds[i] and streams[i] paired: removing 1 of 3
        // shifts only stream 2, which is already handled.
        for (size_t i = pfds.size(); i-- > 0;) {
            // Any event leads to a read, not just POLLIN, because a hang-up may come alone and the
            // read is what reveals the end.
            if (pfds[i].revents == 0) continue;
            char buf[4096];
            ssize_t n = read(pfds[i].fd, buf, sizeof buf);
            if (n > 0) {
                streams[i].second->append(buf, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                // End of a pipe, or EIO once a terminal's last slave is gone.
                streams.erase(streams.begin() + static_cast<long>(i));
            }
        }
    }
}

}  // namespace

const char *name(Io io) {
    switch (io) {
    case Io::closed: return "closed";
    case Io::null: return "/dev/null";
    case Io::full: return "/dev/full";
    case Io::read_only: return "read-only file";
    case Io::pipe: return "pipe";
    case Io::file: return "regular file";
    case Io::pty: return "pseudo-terminal";
    case Io::broken_pipe: return "broken pipe";
    }
    return "?";
}

void set_command(std::vector<std::string> command) { g_command = std::move(command); }

Outcome run(const Options &options) {
    Channel ch[4] = {open_channel(options.in, false), open_channel(options.out, true),
                     open_channel(options.err, true), {}};
    // Descriptor 3 becomes a file that catches stray writes; without a witness it is closed in the
    // child.
    if (options.witness) ch[3] = open_channel(Io::file, true);
    int fds[4] = {ch[0].child, ch[1].child, ch[2].child, ch[3].child};

    std::vector<Outcome> outcomes(1);
    Outcome &o = outcomes[0];
    pid_t pid;
    try {
        pid = launch(fds, options);
    } catch (...) {
        // Channel has no destructor, so both ends must be closed by hand before the exception
        // leaves.
        for (auto &c : ch) close_fd(c.child), close_fd(c.parent);
        throw;
    }
    // Must precede collect: a write end still open here would keep the pipe from ending, and the
    // run would last until the deadline. The input's parent end stays open until after collect, so
    // a child reading a pipe would block instead of seeing end of file.
    for (auto &c : ch) close_fd(c.child);

    std::vector<std::pair<int, std::string *>> streams;
    if (readable(ch[1])) streams.emplace_back(ch[1].parent, &o.out);
    if (readable(ch[2])) streams.emplace_back(ch[2].parent, &o.err);
    collect(streams, {pid}, outcomes, Clock::now() + options.timeout);

    if (ch[1].io == Io::file) o.out = read_file(ch[1].parent);
    if (ch[2].io == Io::file) o.err = read_file(ch[2].parent);
    if (options.witness) o.witness = read_file(ch[3].parent);
    for (auto &c : ch) close_fd(c.parent);
    return o;
}

Crowd run_crowd(int count, std::chrono::seconds timeout) {
    Channel out = open_channel(Io::pipe, true), err = open_channel(Io::pipe, true);
    Channel in = open_channel(Io::null, false);
    int fds[4] = {in.child, out.child, err.child, -1};
    Crowd crowd;
    crowd.outcomes.resize(static_cast<size_t>(count));
    std::vector<pid_t> pids;
    // Nothing is drained until all have started. 200 lines of 28 bytes make 5600, well within
    // Linux's usual 64 KiB pipe; beyond that, writers would just block until collect reads.
    for (int i = 0; i < count; ++i) pids.push_back(launch(fds, Options{}));
    close_fd(in.child);
    close_fd(out.child);
    close_fd(err.child);
    collect({{out.parent, &crowd.out}, {err.parent, &crowd.err}}, pids, crowd.outcomes,
            Clock::now() + timeout);
    close_fd(out.parent);
    close_fd(err.parent);
    return crowd;
}

std::string describe(const Outcome &o) {
    // Checked first because the other fields are filled in only for a process whose status was
    // recorded.
    if (!o.finished) return "still running at the deadline";
    if (o.exited) return "exit status " + std::to_string(o.exit_code);
    return std::string("killed by signal ") + strsignal(o.signal);
}

}  // namespace blackbox
