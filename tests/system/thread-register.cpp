// A banner program that takes its thread pointer from the cp15 user thread
// register (TPIDRURO) itself, as code built for ARMv6K or later does, where
// musl asks the kernel helper unless AT_HWCAP has the TLS bit. A plain ARMv6
// kernel such as Linux 2.6.26's leaves the register 0, or the core has none,
// so the system tests must reject it there, and pass it where the kernel
// sets the register.
#include <unistd.h>

int main() {
    const void *tp;
    asm volatile("mrc p15, 0, %0, c13, c0, 3" : "=r"(tp));
    // What any access to thread-local data does first.
    (void)*static_cast<const volatile int *>(tp);
    static const char line[] = "Tevrasholdane - " TEVRASHOLDANE_STAMP "\n";
    size_t done = 0;
    while (done < sizeof line - 1) {
        ssize_t n = write(1, line + done, sizeof line - 1 - done);
        if (n <= 0) return 1;
        done += n;
    }
    return 0;
}
