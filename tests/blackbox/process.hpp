// Starts a command with each standard descriptor set up exactly, and collects
// what it leaves behind.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace blackbox {

// What a standard descriptor of the child is.
enum class Io {
    closed,       // not open at all
    null,         // /dev/null
    full,         // /dev/full: every write fails with ENOSPC
    read_only,    // a regular file opened for reading only
    pipe,         // a pipe to the harness (output: read; input: never written)
    file,         // a regular file, read back afterwards
    pty,          // a pseudo-terminal in raw mode (input: never written)
    broken_pipe,  // a pipe whose reading end is already closed
};

const char *name(Io io);

struct Options {
    std::vector<std::string> args;                // after the command itself
    std::optional<std::vector<std::string>> env;  // unset: the harness's own
    Io in = Io::null;
    Io out = Io::pipe;
    Io err = Io::pipe;
    bool ignore_sigpipe = false;  // start with SIGPIPE ignored instead of default
    bool witness = false;         // also open descriptor 3 on a writable file
    std::chrono::seconds timeout{30};
};

struct Outcome {
    bool finished = false;  // false: still running at the deadline, then killed
    bool exited = false;    // ended through exit, with exit_code
    int exit_code = -1;
    int signal = 0;  // the signal that ended it, when it did not exit
    std::string out, err, witness;
};

// The command line the program is started with: an optional emulator and its
// options, then the program itself.
void set_command(std::vector<std::string> command);

Outcome run(const Options &options);

// Starts `count` copies at once, all writing into one pipe; returns what the
// pipe received and the outcome of each.
struct Crowd {
    std::string out, err;
    std::vector<Outcome> outcomes;
};
Crowd run_crowd(int count, std::chrono::seconds timeout);

std::string describe(const Outcome &outcome);

}  // namespace blackbox
