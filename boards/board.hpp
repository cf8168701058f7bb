// What every board's first process does: sets the board up, says what it
// runs on, starts programs, and ends the board. Its lines on the console:
//   info KEY=VALUE           what it runs on
//   figure KEY=VALUE         a measurement
// The tests' guest (guest.cpp) and the benchmark's (benchmark/guest.cpp)
// each include it once.
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/auxv.h>
#include <sys/mount.h>
#include <sys/reboot.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

namespace board {

constexpr char program[] = "/usr/bin/tevrasholdane";
constexpr char banner[] = "Tevrasholdane - " TEVRASHOLDANE_STAMP "\n";
constexpr size_t banner_size = sizeof banner - 1;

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

void setup() {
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

void describe() {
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

[[noreturn]] void end() {
    sync();
    // Some boards cannot power off; the harness ends them once they restart.
    const char *how = getenv("guest_end");
    reboot(how && strcmp(how, "restart") == 0 ? RB_AUTOBOOT : RB_POWER_OFF);
    // Only reached if the kernel refused; the deadline ends the run.
    for (;;) pause();
}

}  // namespace board
