// Black-box tests of the banner program. Usage:
//   blackbox [gtest options] [--stamp=STAMP] [EMULATOR [OPTIONS...]] PROGRAM
// The same cases run on a native build and, through an emulator, on a cross build.
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "process.hpp"

using namespace blackbox;

namespace {

// The stamp this build was configured with, unless --stamp says otherwise.
std::string g_stamp = TEVRASHOLDANE_STAMP;

std::string line() { return "Tevrasholdane - " + g_stamp + "\n"; }

// The one outcome of a good run: the line on standard output, nothing else.
void expect_banner(const Outcome &o) {
    EXPECT_TRUE(o.exited) << describe(o);
    EXPECT_EQ(o.exit_code, 0) << describe(o);
    EXPECT_EQ(o.out, line());
    EXPECT_EQ(o.err, "");
}

// A run that could not hand the line over: a normal exit with status 1,
// nothing on standard error, nothing on the witness descriptor.
void expect_failure(const Outcome &o) {
    EXPECT_TRUE(o.exited) << describe(o);
    EXPECT_EQ(o.exit_code, 1) << describe(o);
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(o.witness, "");
}

TEST(Output, IsTheExactLineOnEveryKindOfStandardOutput) {
    for (Io out : {Io::pipe, Io::file, Io::pty}) {
        SCOPED_TRACE(name(out));
        Options opt;
        opt.out = out;
        expect_banner(run(opt));
    }
}

TEST(Output, IsTheSameOnEveryRun) {
    Outcome first = run({});
    expect_banner(first);
    EXPECT_EQ(run({}).out, first.out);
}

TEST(Arguments, AreIgnored) {
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"one", "two", "three", "four"},
        {"", ""},
        {"\xff\xfe\xc3", "\x01\x02\x1b[31m\x7f", "tab\there\nnewline"},
        {"--help"},
        {"--version"},
        {"-"},
        {"%s%s%s%n%n"},
        {std::string(100000, 'x')},
    };
    for (const auto &args : cases) {
        SCOPED_TRACE(args.empty() ? std::string("(none)") : args.front().substr(0, 40));
        Options opt;
        opt.args = args;
        expect_banner(run(opt));
    }
}

TEST(Environment, HasNoEffect) {
    std::vector<std::string> large;
    for (int i = 0; i < 2000; ++i) large.push_back("VAR" + std::to_string(i) + "=" + std::string(100, 'v'));
    const std::vector<std::pair<const char *, std::vector<std::string>>> cases = {
        {"empty", {}},
        {"other locale", {"LANG=de_DE.UTF-8", "LC_ALL=tr_TR.UTF-8", "LC_TIME=ja_JP.UTF-8"}},
        {"bogus locale", {"LANG=xx_YY.bogus", "LC_ALL=../../../etc/passwd", "LC_CTYPE=\xff"}},
        {"C locale", {"LC_ALL=C", "LANG=POSIX"}},
        {"time zone", {"TZ=Pacific/Kiritimati", "TZ=UTC+14"}},
        {"bogus time zone", {"TZ=:/dev/zero"}},
        {"large", large},
    };
    for (const auto &[label, env] : cases) {
        SCOPED_TRACE(label);
        Options opt;
        opt.env = env;
        expect_banner(run(opt));
    }
}

TEST(StandardInput, IsNeverRead) {
    // A terminal or pipe that never gets input would hold up any read; the
    // harness's deadline turns that into a failure.
    for (Io in : {Io::pty, Io::pipe, Io::closed, Io::null}) {
        SCOPED_TRACE(name(in));
        Options opt;
        opt.in = in;
        opt.timeout = std::chrono::seconds(20);
        expect_banner(run(opt));
    }
}

TEST(StandardError, ClosedDoesNotMatter) {
    Options opt;
    opt.err = Io::closed;
    expect_banner(run(opt));
}

TEST(Failure, LineNotHandedOverExitsWithStatusOne) {
    for (Io out : {Io::closed, Io::full, Io::read_only}) {
        SCOPED_TRACE(name(out));
        Options opt;
        opt.out = out;
        opt.witness = true;
        expect_failure(run(opt));
    }
}

TEST(Failure, AllStandardDescriptorsClosed) {
    Options opt;
    opt.in = opt.out = opt.err = Io::closed;
    opt.witness = true;
    expect_failure(run(opt));
}

TEST(Failure, BrokenPipeWithDefaultSigpipeEndsBySigpipe) {
    Options opt;
    opt.out = Io::broken_pipe;
    Outcome o = run(opt);
    EXPECT_TRUE(o.finished);
    EXPECT_FALSE(o.exited) << describe(o);
    EXPECT_EQ(o.signal, SIGPIPE) << describe(o);
    EXPECT_EQ(o.err, "");
}

TEST(Failure, BrokenPipeWithSigpipeIgnoredExitsWithStatusOne) {
    Options opt;
    opt.out = Io::broken_pipe;
    opt.ignore_sigpipe = true;
    expect_failure(run(opt));
}

TEST(Concurrency, ManyRunsIntoOnePipeLeaveIntactLines) {
    const int runs = 200;
    Crowd crowd = run_crowd(runs, std::chrono::seconds(120));
    for (const Outcome &o : crowd.outcomes) {
        ASSERT_TRUE(o.exited && o.exit_code == 0) << describe(o);
    }
    EXPECT_EQ(crowd.err, "");
    std::string expected;
    for (int i = 0; i < runs; ++i) expected += line();
    // Identical lines: any torn write shows up as a difference here.
    EXPECT_EQ(crowd.out, expected);
}

}  // namespace

int main(int argc, char **argv) {
    testing::InitGoogleTest(&argc, argv);
    std::vector<std::string> command;
    for (int i = 1; i < argc; ++i) {
        const char *a = argv[i];
        if (command.empty() && std::strncmp(a, "--stamp=", 8) == 0) {
            g_stamp = a + 8;
        } else {
            command.emplace_back(a);
        }
    }
    if (command.empty()) {
        std::fprintf(stderr, "usage: %s [gtest options] [--stamp=STAMP] [EMULATOR [OPTIONS...]] PROGRAM\n", argv[0]);
        return 2;
    }
    set_command(std::move(command));
    // The harness itself must survive writing to pipes whose reader has gone.
    std::signal(SIGPIPE, SIG_IGN);
    return RUN_ALL_TESTS();
}
