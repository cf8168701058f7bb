// The first process of a test board: runs /usr/bin/tevrasholdane through a
// table of cases on the board's own kernel, prints one line per case on the
// console, and powers the board off, or restarts it when the kernel command
// line says guest_end=restart. With guest_bench=RUNS on the kernel command
// line it times programs instead (see benchmark()). Lines it prints:
//   info KEY=VALUE           what it runs on
//   begin NAME               (console case) the program's line follows
//   result NAME pass|fail DETAILS
//   figure KEY=VALUE
//   summary cases=N failed=M
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/auxv.h>
#include <sys/mount.h>
#include <sys/reboot.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace {

constexpr char program[] = "/usr/bin/tevrasholdane";
constexpr char banner[] = "Tevrasholdane - " TEVRASHOLDANE_DATE_STAMP "\n";
constexpr size_t banner_size = sizeof banner - 1;
constexpr int concurrent_runs = 200;
constexpr long read_implies_exec = 0x0400000;

enum class Out { console, pipe, file, full, closed, broken_pipe, full_pipe };
enum class Expect { line, status_1, sigpipe };

struct Case {
    const char *name;
    Out out;
    bool ignore_sigpipe;
    int runs;
    Expect expect;
};

constexpr Case cases[] = {
    {"console", Out::console, false, 1, Expect::line},
    {"pipe", Out::pipe, false, 1, Expect::line},
    {"file", Out::file, false, 1, Expect::line},
    {"dev-full", Out::full, false, 1, Expect::status_1},
    {"closed", Out::closed, false, 1, Expect::status_1},
    {"broken-pipe", Out::broken_pipe, false, 1, Expect::sigpipe},
    {"broken-pipe-sigpipe-ignored", Out::broken_pipe, true, 1, Expect::status_1},
    {"concurrent", Out::pipe, false, concurrent_runs, Expect::line},
    {"blocked-in-write", Out::full_pipe, false, 1, Expect::line},
};

// Captured output of one case: the bytes read back (a full pipe's worth
// first, in the blocked-in-write case), and standard error.
struct Buffer {
    char data[1 << 18];
    size_t size;
};

Buffer g_out, g_err;

void say(const char *format, ...) __attribute__((format(printf, 1, 2)));
void say(const char *format, ...) {
    char line[512];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (n < 0) return;
    if (static_cast<size_t>(n) >= sizeof line) n = sizeof line - 1;
    ssize_t off = 0;
    while (off < n) {
        ssize_t w = write(1, line + off, n - off);
        if (w <= 0) return;
        off += w;
    }
}

// Reads a small /proc or /sys file whole; "" when it cannot be read.
const char *slurp(const char *path, char *buf, size_t size) {
    buf[0] = '\0';
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return buf;
    size_t used = 0;
    ssize_t n;
    while (used + 1 < size && (n = read(fd, buf + used, size - 1 - used)) > 0) used += n;
    buf[used] = '\0';
    close(fd);
    return buf;
}

// The value after "key" on the first line that starts with it, with blanks
// and a colon trimmed; "" when no line does.
const char *field(const char *text, const char *key, char *out, size_t size) {
    out[0] = '\0';
    for (const char *line = text; *line;) {
        const char *end = strchr(line, '\n');
        if (strncmp(line, key, strlen(key)) == 0) {
            const char *v = line + strlen(key);
            while (*v == ' ' || *v == '\t' || *v == ':') ++v;
            size_t n = strcspn(v, "\n");
            if (n >= size) n = size - 1;
            memcpy(out, v, n);
            out[n] = '\0';
            break;
        }
        if (!end) break;
        line = end + 1;
    }
    return out;
}

void setup_board() {
    // The archive brings /dev/console (which the kernel opened for us),
    // /dev/null and /dev/full: not every kernel has devtmpfs.
    mkdir("/proc", 0555);
    mkdir("/tmp", 01777);
    mount("proc", "/proc", "proc", 0, nullptr);
    // Keep kernel messages from landing between the program's line and ours.
    int fd = open("/proc/sys/kernel/printk", O_WRONLY);
    if (fd >= 0) {
        (void)!write(fd, "1\n", 2);
        close(fd);
    }
    signal(SIGPIPE, SIG_IGN);
}

void describe_board() {
    struct utsname u;
    uname(&u);
    say("info release=%s\n", u.release);
    say("info machine=%s\n", u.machine);
    const char *platform = reinterpret_cast<const char *>(getauxval(AT_PLATFORM));
    say("info platform=%s\n", platform ? platform : "");
    say("info hwcap=0x%lx\n", getauxval(AT_HWCAP));
    static char cpuinfo[8192];
    char model[256];
    slurp("/proc/cpuinfo", cpuinfo, sizeof cpuinfo);
    field(cpuinfo, "model name", model, sizeof model);
    if (!*model) field(cpuinfo, "Processor", model, sizeof model);
    say("info model=%s\n", model);
}

void append(Buffer &b, int fd) {
    ssize_t n = read(fd, b.data + b.size, sizeof b.data - b.size);
    if (n > 0) b.size += n;
}

// Reads both pipes until both writers are gone.
void drain(int out_fd, int err_fd) {
    pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    int open_fds = (out_fd >= 0) + (err_fd >= 0);
    while (open_fds > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !fds[i].revents) continue;
            Buffer &b = i == 0 ? g_out : g_err;
            size_t before = b.size;
            append(b, fds[i].fd);
            if (b.size == before) {  // end of file, or no room left
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_fds;
            }
        }
    }
}

pid_t start(int out_fd, int err_fd, bool ignore_sigpipe, const char *path = program) {
    pid_t pid = fork();
    if (pid != 0) return pid;
    signal(SIGPIPE, ignore_sigpipe ? SIG_IGN : SIG_DFL);
    if (out_fd < 0)
        close(1);
    else if (out_fd != 1)
        dup2(out_fd, 1);
    dup2(err_fd, 2);
    for (int fd = 3; fd < 64; ++fd) close(fd);
    char *const argv[] = {const_cast<char *>("tevrasholdane"), nullptr};
    char *const envp[] = {const_cast<char *>("PATH=/usr/bin"), nullptr};
    execve(path, argv, envp);
    _exit(127);
}

// What a wait status says, as "exit:N" or "signal:N".
const char *status_text(int status, char *buf, size_t size) {
    if (WIFEXITED(status))
        snprintf(buf, size, "exit:%d", WEXITSTATUS(status));
    else if (WIFSIGNALED(status))
        snprintf(buf, size, "signal:%d", WTERMSIG(status));
    else
        snprintf(buf, size, "other:%d", status);
    return buf;
}

bool status_as_expected(int status, Expect e) {
    switch (e) {
    case Expect::line: return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    case Expect::status_1: return WIFEXITED(status) && WEXITSTATUS(status) == 1;
    case Expect::sigpipe: return WIFSIGNALED(status) && WTERMSIG(status) == SIGPIPE;
    }
    return false;
}

// Bytes in the pipe before the program's line, in the blocked-in-write case.
size_t fill_pipe(int w) {
    fcntl(w, F_SETFL, fcntl(w, F_GETFL) | O_NONBLOCK);
    static char junk[4096];
    memset(junk, '.', sizeof junk);
    size_t total = 0;
    ssize_t n;
    while ((n = write(w, junk, sizeof junk)) > 0) total += n;
    while ((n = write(w, junk, 1)) > 0) total += n;
    // The file status flags are shared with the program's descriptor.
    fcntl(w, F_SETFL, fcntl(w, F_GETFL) & ~O_NONBLOCK);
    return total;
}

// While the program is blocked in its write: its stack must not be
// executable, nor its personality make every readable page executable.
bool inspect_blocked(pid_t pid, char *detail, size_t size) {
    char path[64], stat[512], text[8192], value[128];
    snprintf(path, sizeof path, "/proc/%d/stat", pid);
    for (int tries = 0; tries < 5000; ++tries) {
        slurp(path, stat, sizeof stat);
        // Blocked, or ended: either way no use waiting.
        if (strstr(stat, "(tevrasholdane) S") || strstr(stat, "(tevrasholdane) Z")) break;
        usleep(1000);
    }
    if (!strstr(stat, "(tevrasholdane) S")) {
        snprintf(detail, size, "never-blocked stat=[%.60s]", stat);
        return false;
    }
    snprintf(path, sizeof path, "/proc/%d/maps", pid);
    slurp(path, text, sizeof text);
    char stack_perms[8] = "none";
    for (char *line = text; line && *line;) {
        char *end = strchr(line, '\n');
        if (end) *end = '\0';
        if (strstr(line, "[stack]")) {
            const char *p = strchr(line, ' ');
            if (p) snprintf(stack_perms, sizeof stack_perms, "%.4s", p + 1);
        }
        line = end ? end + 1 : nullptr;
    }
    snprintf(path, sizeof path, "/proc/%d/personality", pid);
    // Linux 2.6.26 has no such file; say so rather than report 0.
    char personality_text[32] = "none";
    long personality = 0;
    if (*slurp(path, value, sizeof value)) {
        personality = strtol(value, nullptr, 16);
        snprintf(personality_text, sizeof personality_text, "0x%lx", personality);
    }
    snprintf(path, sizeof path, "/proc/%d/status", pid);
    slurp(path, text, sizeof text);
    field(text, "VmHWM", value, sizeof value);
    long vmhwm_kb = strtol(value, nullptr, 10);
    say("figure vmhwm_kb=%ld\n", vmhwm_kb);
    bool stack_ok = strlen(stack_perms) == 4 && stack_perms[2] == '-';
    bool personality_ok = !(personality & read_implies_exec);
    snprintf(detail, size, "stack=%s personality=%s vmhwm_kb=%ld", stack_perms, personality_text, vmhwm_kb);
    return stack_ok && personality_ok && vmhwm_kb > 0;
}

bool run_case(const Case &c) {
    g_out.size = g_err.size = 0;
    if (c.out == Out::console) say("begin %s\n", c.name);
    int err[2];
    pipe2(err, O_CLOEXEC);
    int pipe_fds[2] = {-1, -1};
    int out_fd = 1;
    size_t prefill = 0;
    switch (c.out) {
    case Out::console: break;
    case Out::pipe:
    case Out::broken_pipe:
    case Out::full_pipe:
        pipe2(pipe_fds, O_CLOEXEC);
        out_fd = pipe_fds[1];
        if (c.out == Out::broken_pipe) {
            close(pipe_fds[0]);
            pipe_fds[0] = -1;
        }
        if (c.out == Out::full_pipe) prefill = fill_pipe(out_fd);
        break;
    case Out::file: out_fd = open("/tmp/out", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644); break;
    case Out::full: out_fd = open("/dev/full", O_WRONLY | O_CLOEXEC); break;
    case Out::closed: out_fd = -1; break;
    }

    static pid_t pids[concurrent_runs];
    for (int i = 0; i < c.runs; ++i) pids[i] = start(out_fd, err[1], c.ignore_sigpipe);
    char detail[256] = "";
    bool inspected = true;
    if (c.out == Out::full_pipe) inspected = inspect_blocked(pids[0], detail, sizeof detail);
    if (out_fd > 1) close(out_fd);
    close(err[1]);
    drain(pipe_fds[0], err[0]);

    bool statuses_ok = true;
    char status[32] = "";
    for (int i = 0; i < c.runs; ++i) {
        int s = 0;
        waitpid(pids[i], &s, 0);
        bool expected = status_as_expected(s, c.expect);
        statuses_ok = statuses_ok && expected;
        // Report the first run's status, or the last unexpected one.
        if (i == 0 || !expected) status_text(s, status, sizeof status);
    }

    if (c.out == Out::file) {
        int fd = open("/tmp/out", O_RDONLY);
        g_out.size = 0;
        append(g_out, fd);
        close(fd);
    }
    bool output_ok = true;
    const char *received = g_out.data + prefill;
    size_t received_size = g_out.size >= prefill ? g_out.size - prefill : 0;
    if (c.expect == Expect::line && c.out != Out::console) {
        output_ok = received_size == banner_size * c.runs;
        for (int i = 0; output_ok && i < c.runs; ++i)
            output_ok = memcmp(received + i * banner_size, banner, banner_size) == 0;
    }
    bool pass = statuses_ok && output_ok && inspected && g_err.size == 0;
    say("result %s %s runs=%d status=%s bytes=%zu stderr=%zu%s%s\n", c.name, pass ? "pass" : "fail", c.runs, status,
        received_size, g_err.size, *detail ? " " : "", detail);
    return pass;
}

void run_cases() {
    int failed = 0, total = 0;
    for (const Case &c : cases) {
        ++total;
        if (!run_case(c)) ++failed;
    }
    say("summary cases=%d failed=%d\n", total, failed);
}

// What scripts/benchmark compares: the whole cost of a run on this kernel
// (fork, exec, page faults, exit and wait), the program's output going into
// a pipe. With -icount, the board's clock counts guest instructions.
struct Timed {
    const char *name;
    const char *path;
};

constexpr Timed timed[] = {
    {"floor", "/usr/bin/floor"},
    {"ours", program},
    {"ordinary", "/usr/bin/ordinary"},
};

long long now_ns() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000000000LL + t.tv_nsec;
}

// Prints "figure bench=NAME runs=N ns=T minflt=F status=S" per program:
// totals over the runs made, and S "ok" when each run exited 0 having
// written the whole line, else how the first other one ended, at which it
// stopped.
void benchmark(int runs) {
    for (const Timed &t : timed) {
        int out[2];
        pipe2(out, O_CLOEXEC);
        fcntl(out[0], F_SETFL, O_NONBLOCK);
        rusage before, after;
        getrusage(RUSAGE_CHILDREN, &before);
        long long start_ns = now_ns();
        int done = 0;
        char status[32] = "ok";
        for (; done < runs; ++done) {
            int s = 0;
            waitpid(start(out[1], 2, false, t.path), &s, 0);
            char buf[512];
            ssize_t n;
            size_t bytes = 0;
            while ((n = read(out[0], buf, sizeof buf)) > 0) bytes += n;
            if (!status_as_expected(s, Expect::line)) {
                status_text(s, status, sizeof status);
                break;
            }
            if (bytes != banner_size) {
                snprintf(status, sizeof status, "bytes:%zu", bytes);
                break;
            }
        }
        long long elapsed_ns = now_ns() - start_ns;
        getrusage(RUSAGE_CHILDREN, &after);
        say("figure bench=%s runs=%d ns=%lld minflt=%ld status=%s\n", t.name, done, elapsed_ns,
            after.ru_minflt - before.ru_minflt, status);
        close(out[0]);
        close(out[1]);
    }
}

}  // namespace

int main() {
    setup_board();
    describe_board();
    if (const char *runs = getenv("guest_bench"))
        benchmark(atoi(runs));
    else
        run_cases();
    sync();
    // Some boards cannot power off; the harness ends them once they restart.
    const char *end = getenv("guest_end");
    reboot(end && strcmp(end, "restart") == 0 ? RB_AUTOBOOT : RB_POWER_OFF);
    // Only reached if the kernel refused; the deadline ends the run.
    for (;;) pause();
}
