// The first process of a benchmark board: the whole cost of a run on this
// kernel (fork, exec, page faults, exit and wait), the program's output
// going into a pipe, for each program in /usr/bin, bench_runs times (from
// the kernel command line). With -icount, the board's clock counts guest
// instructions. Prints board.hpp's lines and, per program,
//   figure bench=NAME runs=N ns=T minflt=F status=S
// totals over the runs made, and S "ok" when each run exited 0 having
// written the whole line, else how the first other one ended, at which it
// stopped.
#include <sys/resource.h>
#include <time.h>

#include "board.hpp"

namespace {

struct Timed {
    const char *name;
    const char *path;
};

constexpr Timed timed[] = {
    {"floor", "/usr/bin/floor"},
    {"floor-segments", "/usr/bin/floor-segments"},
    {"ours", board::program},
    {"ordinary", "/usr/bin/ordinary"},
};

long long now_ns() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000000000LL + t.tv_nsec;
}

void measure(int runs) {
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
            waitpid(board::start(out[1], 2, false, t.path), &s, 0);
            char buf[512];
            ssize_t n;
            size_t bytes = 0;
            while ((n = read(out[0], buf, sizeof buf)) > 0) bytes += n;
            if (!WIFEXITED(s) || WEXITSTATUS(s) != 0) {
                board::status_text(s, status, sizeof status);
                break;
            }
            if (bytes != board::banner_size) {
                snprintf(status, sizeof status, "bytes:%zu", bytes);
                break;
            }
        }
        long long elapsed_ns = now_ns() - start_ns;
        getrusage(RUSAGE_CHILDREN, &after);
        board::say("figure bench=%s runs=%d ns=%lld minflt=%ld status=%s\n", t.name, done, elapsed_ns,
                   after.ru_minflt - before.ru_minflt, status);
        close(out[0]);
        close(out[1]);
    }
}

}  // namespace

int main() {
    board::setup();
    board::describe();
    const char *runs = getenv("bench_runs");
    measure(runs ? atoi(runs) : 0);
    board::end();
}
