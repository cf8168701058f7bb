// tevrasholdane: writes its banner line to standard output.
#include <stdio.h>
#include <stdlib.h>

// The default stamp, which cmake/DateStamp.cmake reads and may override.
#ifndef TEVRASHOLDANE_STAMP
#define TEVRASHOLDANE_STAMP "Mar 21 2014"
#endif

namespace {

constexpr char banner_format[] = "Tevrasholdane - %s\n";
constexpr char date_stamp[] = TEVRASHOLDANE_STAMP;

static_assert(sizeof date_stamp == 12 && date_stamp[3] == ' ' && date_stamp[6] == ' ',
              "the date stamp is \"Mmm dd yyyy\"");

}  // namespace

int main(int, char **) {
    // The line is only handed over when stdout is flushed, so flush here,
    // where a failure can still change the exit status.
    if (printf(banner_format, date_stamp) < 0 || fflush(stdout) != 0) {
        return EXIT_FAILURE;
    }
    return EXIT_SUCCESS;
}
