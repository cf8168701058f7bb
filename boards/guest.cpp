// The first process of a test board: runs /usr/bin/tevrasholdane through a
// table of cases on the board's own kernel, prints one line per case on the
// console, and powers the board off, or restarts it when the kernel command
// line says guest_end=restart. Lines it prints, besides board.hpp's:
//   begin NAME               (console case) the program's line follows
//   result NAME pass|fail DETAILS
//   summary cases=N failed=M
// boot reads them.
#include <errno.h>
#include <poll.h>

#include "board.hpp"

namespace {

using board::banner;
using board::banner_size;
using board::say;
using board::slurp;
using board::field;
using board::start;
using board::status_text;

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

// What is resident, from the kernel's walk of the page tables: the sum of
// smaps' Rss lines, or -1 where there is no smaps (or it did not fit).
// VmHWM comes from the kernel's page counters, which some kernels update
// late.
long smaps_rss_kb(pid_t pid) {
    static char text[65536];
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/smaps", pid);
    slurp(path, text, sizeof text);
    if (!*text || strlen(text) + 1 >= sizeof text) return -1;
    long total = 0;
    for (const char *line = text; *line;) {
        if (strncmp(line, "Rss:", 4) == 0) total += strtol(line + 4, nullptr, 10);
        const char *end = strchr(line, '\n');
        if (!end) break;
        line = end + 1;
    }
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
    char rss_text[32] = "none";
    long rss_kb = smaps_rss_kb(pid);
    if (rss_kb >= 0) snprintf(rss_text, sizeof rss_text, "%ld", rss_kb);
    say("figure rss_kb=%s\n", rss_text);
    bool stack_ok = strlen(stack_perms) == 4 && stack_perms[2] == '-';
    bool personality_ok = !(personality & read_implies_exec);
    snprintf(detail, size, "stack=%s personality=%s vmhwm_kb=%ld rss_kb=%s", stack_perms, personality_text, vmhwm_kb,
             rss_text);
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

}  // namespace

int main() {
    board::setup();
    board::describe();
    run_cases();
    board::end();
}
