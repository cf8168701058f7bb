// A deliberately wrong banner program, which the system tests must reject:
// another line, and write errors ignored.
#include <unistd.h>

int main() {
    static const char line[] = "Tevrasholdane - wrong line\n";
    (void)!write(1, line, sizeof line - 1);
    return 0;
}
