// tevrasholdane: writes its banner line to standard output.
#include <stdio.h>
#include <stdlib.h>

// The build defines the date stamp; see cmake/DateStamp.cmake.

namespace {

constexpr char banner_format[] = "Tevrasholdane - %s\n";
constexpr char date_stamp[] = TEVRASHOLDANE_DATE_STAMP;

static_assert(sizeof date_stamp == 12, "the date stamp is eleven characters");

}  // namespace

int main(int, char **) {
    // The line is only handed over when stdout is flushed, so flush here,
    // where a failure can still change the exit status.
    if (printf(banner_format, date_stamp) < 0 || fflush(stdout) != 0) {
        return EXIT_FAILURE;
    }
    return EXIT_SUCCESS;
}
