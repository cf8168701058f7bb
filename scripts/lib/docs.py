"""The documents' generated parts, from facts/ and benchmark/figures
(scripts/docs runs this in the build root).

A generated part lies between the lines

    <!-- generated: NAME, by scripts/docs from SOURCES; edit those -->
    <!-- end of NAME -->

and only this writes it. With --check nothing is written: a part that
differs from what this makes is shown as a diff, and the status is 1.
"""
import difflib
import functools
import json
import os
import re
import subprocess
import sys
import textwrap

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def die(what, todo):
    """What failed, then what to do: the last two lines, as the shell
    scripts' die says them."""
    sys.exit(f"docs: {what}\ndocs: {todo}")


def read(path):
    try:
        with open(os.path.join(TOP, path), encoding="utf-8") as f:
            return f.read()
    except OSError as e:
        die(f"cannot read {path}: {e.strerror}", f"restore {path} from git")


@functools.cache
def declarations():
    """{FILE: [{FIELD: VALUE}]} of the declarations, as their one reader,
    scripts/lib/declarations.awk, gives them (a field of several words a
    list); its fault ends this."""
    done = subprocess.run(["awk", "-v", f"top={TOP}", "-v", "form=json", "-v", "who=docs",
                           "-f", os.path.join(TOP, "scripts/lib/declarations.awk")],
                          capture_output=True, text=True)
    if done.returncode != 0:
        sys.exit(done.stderr.rstrip("\n"))
    return json.loads(done.stdout)


def records(path):
    """[(KEY, [WORD...])] of benchmark/figures."""
    out = []
    for line in read(path).splitlines():
        if line.strip() and not line.startswith("#"):
            key, *words = line.split()
            out.append((key, words))
    return out


def core_names():
    """{CORE: NAME} of facts/cores."""
    return {core["Core"]: " ".join(core["Name"]) for core in declarations()["cores"]}


def number(n):
    return f"{int(n):,}"


# The parts: NAME -> (SOURCES, function making the text).

def host_packages():
    packages = " ".join(tool["Package"] for tool in declarations()["host-tools"] if tool.get("Basic") != "yes")
    return f"```sh\nsudo apt install {packages}\n```\n"


def host_tools():
    rows = ["| command | Debian package | oldest version |", "|---|---|---|"]
    for tool in declarations()["host-tools"]:
        command = f"(the file `{tool['Path']}`)" if "Path" in tool else f"`{tool['Command']}`"
        package = f"`{tool['Package']}`" + (" (every Debian system has it)" if tool.get("Basic") == "yes" else "")
        rows.append(f"| {command} | {package} | {tool.get('Oldest', 'any')} |")
    return "\n".join(rows) + "\n"


def figures():
    """{KEY: [words]} for the one-line figures, and the repeated ones apart."""
    single, repeated = {}, {}
    for key, words in records("benchmark/figures"):
        if key in ("size", "instructions", "syscalls", "core", "argv0", "memory", "kernel", "bench"):
            repeated.setdefault(key, []).append(words)
        else:
            single[key] = words
    return single, repeated


def goals():
    return {key.lower(): int(value) for key, value in declarations()["benchmark-goals"][0].items()}


def per_char(argv0):
    """Instructions a character of argv[0], from the first row to the last."""
    (_, first_chars, first), (_, last_chars, last) = argv0[0], argv0[-1]
    return (int(last) - int(first)) / (int(last_chars) - int(first_chars))


def by_name(rows):
    return {row[0]: row[1:] for row in rows}


def size_and_speed():
    single, rep = figures()
    size, instructions, syscalls = by_name(rep["size"]), by_name(rep["instructions"]), by_name(rep["syscalls"])
    rss = {row[2] for row in rep["memory"]}
    if len(rss) == 1:
        memory = f"{rss.pop()} KiB of it is resident while it writes, by `smaps`, on every Debian kernel the tests boot"
    else:
        low, high = min(rss, key=int), max(rss, key=int)
        memory = f"{low} to {high} KiB of it is resident while it writes, by `smaps`, on the Debian kernels the tests boot"
    as_run = single["as_run"][0]
    core = core_names()[single["cores"][0]]
    return textwrap.fill(
        f"The stripped executable is {number(size['ours'][0])} bytes. Run as `{as_run}`, found in "
        f"PATH, on an {core} under `qemu-arm`, it takes {number(instructions['ours'][0])} guest "
        f"instructions (about {round(per_char(rep['argv0']))} more for each further character of argv[0], which "
        f"musl's start-up walks) and {syscalls['ours'][0]} system calls; {memory}. Built the ordinary "
        f"way (`arm-linux-gnueabihf-g++ -static`) it is {number(size['ordinary'][0])} bytes, takes "
        f"{number(instructions['ordinary'][0])} instructions and {syscalls['ordinary'][0]} system calls, "
        f"and dies with SIGILL on an ARM11 core. All are from one run of `scripts/benchmark` (of "
        f"commit {single['measured'][1]}), whose full tables are in [docs/benchmark.md](docs/benchmark.md).",
        width=76, break_on_hyphens=False, break_long_words=False) + "\n"


def bench_rows(rep, board):
    return {row[1]: row[2:] for row in rep["bench"] if row[0] == board}


def ratio(a, b):
    try:
        return f"{float(a) / float(b):.2f}"
    except (ValueError, ZeroDivisionError):
        return ""


def benchmark_tables():
    single, rep = figures()
    goal = goals()
    size, instructions, syscalls = by_name(rep["size"]), by_name(rep["instructions"]), by_name(rep["syscalls"])
    as_run = single["as_run"][0]
    reference, ordinary_core = single["cores"]
    memory = {row[0]: row[1:] for row in rep["memory"]}
    first_rpi = next(board for board in memory if board.endswith(".raspi0"))
    out = [
        f"Its goals for ours are at most {number(goal['size'])} bytes, {number(goal['instructions'])} instructions run from PATH and {goal['syscalls']} system calls (`facts/benchmark-goals`).",
        "",
        f"Measured on {single['measured'][0]} from commit {single['measured'][1]}: {' '.join(single['tools'])}.",
        "",
        f"| | ARMv6 build (`{reference}`) | ordinary `arm-linux-gnueabihf-g++ -static` (`{ordinary_core}`) | goal for ours |",
        "|---|---:|---:|---:|",
        f"| stripped size, bytes | {size['ours'][0]} | {size['ordinary'][0]} | at most {number(goal['size'])} |",
        f"| guest instructions to exit, run as `{as_run}` from PATH | {instructions['ours'][0]} | {instructions['ordinary'][0]} | at most {number(goal['instructions'])} |",
        f"| system calls (with set_tls) | {syscalls['ours'][0]} | {syscalls['ordinary'][0]} | at most {goal['syscalls']} |",
        f"| resident memory while blocked in its write (smaps Rss) on Debian's rpi kernel, `raspi0`, KiB | {memory[first_rpi][1]} | cannot run there | |",
        "",
        f"Instructions on other ARMv6 cores, run as `{as_run}`: " + "; ".join(f"{c} {n}" for c, n in rep["core"]) + ".",
        "",
    ]
    status = single["ordinary_on_reference"][0]
    if status == "0":
        out.append(f"The ordinary build runs on an {reference}.")
    else:
        out.append(f"The ordinary build does not run on an {reference} (status {status} under qemu-arm -cpu {reference}: SIGILL).")
    argv0 = rep["argv0"]
    out += [
        "",
        f"The start-up code walks argv[0], so the count grows with its length, by {per_char(argv0):.1f} instructions a character from the first row to the last; the goal is for the first:",
        "",
        f"| argv[0] | characters | guest instructions of ours (`{reference}`) |",
        "|---|---:|---:|",
    ]
    for i, (form, chars, count) in enumerate(argv0):
        label = f"`{form}`"
        if i == 0:
            label += ", found in PATH"
        elif len(form) > 40:
            label = f"`/{form.split('/')[1]}/…/{as_run}`"
        out.append(f"| {label} | {chars} | {count} |")
    out += [
        "",
        "| Debian kernel (`uname -r`) | board | resident memory of ours while blocked in its write (smaps Rss), KiB | its VmHWM then, KiB |",
        "|---|---|---:|---:|",
    ]
    for board, (release, rss, vmhwm) in memory.items():
        suite, name = board.split(".", 1)
        out.append(f"| {suite} {release} | `{name}` | {rss} | {vmhwm} |")
    out += [
        "",
        "VmHWM comes from the kernel's page counters, which the kernels built for several cores before 6.2 (armmp and arm64 up to 6.1) bring up to date only every 64 page faults: there it counts only the stack page that exec filled. The arm64 kernels start the stack at a random place in its page, so in some runs it takes a second page, 4 KiB more.",
        "",
    ]
    boards = list(dict.fromkeys(row[0] for row in rep["bench"]))
    if len(boards) != 2:
        die(f"benchmark/figures has runs on {len(boards)} boards, not two", "run scripts/benchmark")
    virt, rpi = (bench_rows(rep, board) for board in boards)
    out += [
        f"The whole cost of a run on a Debian {boards[0].split('.')[0]} kernel: fork, exec, page faults, exit and wait, into a pipe, mean of {single['runs'][0]} runs, with `-icount shift=0,sleep=off`:",
        "",
        "| program | stripped size, bytes | µs (icount) per run, armmp, `virt` Cortex-A7 | × ours | minor faults per run | µs (icount) per run, rpi, `raspi0` | × ours | minor faults per run |",
        "|---|---:|---:|---:|---:|---:|---:|---:|",
    ]
    labels = {
        "floor": "hand-written write+exit, one segment",
        "floor-segments": "hand-written write+exit, two segments as ours (code; the line in a written data page, a .bss)",
        "ours": "ours",
        "ordinary": "ordinary `arm-linux-gnueabihf-g++ -static`",
    }
    for name, label in labels.items():
        cells = [label, size[name][0]]
        for rows in (virt, rpi):
            us, *flt = rows[name]
            cells += [us, ratio(us, rows["ours"][0]), flt[0] if flt else ""]
        out.append("| " + " | ".join(cells) + " |")
    over = "; ".join(
        f"over the {floor}, {ratio(virt['ours'][0], virt[name][0])} (armmp) and {ratio(rpi['ours'][0], rpi[name][0])} (rpi)"
        for name, floor in (("floor", "one-segment floor"), ("floor-segments", "two-segment floor, laid out as ours is")))
    out += ["", f"A run of ours costs, {over}."]
    return "\n".join(out) + "\n"


def boards_table():
    """A row for each board of boards/matrix; a Debian kernel's release and
    build as the benchmark booted it; "the same" where the row above says it."""
    _, rep = figures()
    release = {row[0]: row[1] for row in rep["memory"]}
    build = {row[0]: row[1] for row in rep["kernel"]}
    names = core_names()
    out = ["| test | qemu board | kernel | the guest must see |", "|---|---|---|---|"]
    above = None
    for b in declarations()["matrix"]:
        debian = b["Kernel-From"] == "debian"
        name = f"{b['Suite'] if debian else 'linux-' + b['Linux']}.{b['Board']}"
        where = f"`{b['Machine']}`"
        if "Cpu" in b:
            cpu = b["Cpu"]
            where += f", `-cpu {cpu}`" + (f" ({names[cpu]})" if cpu in names else "")
        if not debian:
            image = f"upstream Linux {b['Linux']}, `{b['Kernel']}`"
        elif name in release and name in build:
            image = f"{b['Arch']} `linux-image-{release[name]} {build[name]}`"
        else:
            die(f"benchmark/figures has no kernel of {name}", "run scripts/benchmark")
        row = [f"`system.{name}`", where, image, f"`{b['Platform']}`"]
        cells = list(row)
        if above:
            cells[2:] = ["the same" if now == then else now for now, then in zip(row[2:], above[2:])]
        above = row
        out.append("| " + " | ".join(cells) + " |")
    return "\n".join(out) + "\n"


PARTS = {
    "README.md": [
        ("host-packages", "facts/host-tools", host_packages),
        ("size-and-speed", "benchmark/figures", size_and_speed),
    ],
    "docs/hosts.md": [
        ("host-tools", "facts/host-tools", host_tools),
    ],
    "docs/testing.md": [
        ("boards", "boards/matrix, facts/cores and benchmark/figures", boards_table),
    ],
    "docs/benchmark.md": [
        ("figures", "benchmark/figures and facts/benchmark-goals", benchmark_tables),
    ],
}


# The commands a document gives for booting a board by hand, which are
# written by hand around what they share with the tests: each qemu-system
# command must give its machine's options and kernel command line as
# boards/machines does.

def qemu_commands(path, text):
    """What the qemu-system commands of PATH's shell blocks give otherwise
    than boards/machines, a line each."""
    machines = {m["Machine"]: m for m in declarations()["machines"]}
    wrong = []
    for block in re.finditer(r"^```sh\n(.*?)^```$", text, re.M | re.S):
        line = text.count("\n", 0, block.start()) + 2
        command = re.sub(r"\\\n\s*", " ", block.group(1))
        for m in re.finditer(r"qemu-system-\S+ -M (\S+)[^\n]*", command):
            machine = machines.get(m.group(1))
            if machine is None:
                wrong.append(f"{path}:{line}: a command boots {m.group(1)}, which boards/machines does not declare")
                continue
            qemu = " ".join(machine.get("Qemu", []))
            append = " ".join(machine["Append"])
            if qemu not in m.group(0):
                wrong.append(f"{path}:{line}: the command that boots {m.group(1)} lacks {qemu}, which boards/machines gives it")
            given = re.search(r'-append "([^"]*)"', m.group(0))
            if not given or given.group(1) != append:
                wrong.append(f"{path}:{line}: the command that boots {m.group(1)} appends "
                             f"\"{given.group(1) if given else ''}\", where boards/machines gives \"{append}\"")
    return wrong


# The tree's own folders (src/ is also musl's, which documents name): a
# path into one that a document names in backticks must be there, so that a
# file moved is a document corrected.
TREE_PATH = re.compile(r"`((?:benchmark|boards|cmake|docs|facts|man|packaging|scripts|tests|third_party)/[A-Za-z0-9_.+/-]*)`")


def tree_paths(path, text):
    """The paths into the tree that PATH names and the tree lacks, a line each."""
    wrong = []
    for m in TREE_PATH.finditer(text):
        if not os.path.lexists(os.path.join(TOP, m.group(1))):
            line = text.count("\n", 0, m.start()) + 1
            wrong.append(f"{path}:{line}: names {m.group(1)}, which the tree does not have")
    return wrong


CHECKS = {path: [tree_paths] for path in ["README.md"] + sorted("docs/" + f for f in os.listdir(os.path.join(TOP, "docs")) if f.endswith(".md"))}
CHECKS["docs/testing.md"].append(qemu_commands)


def generate(path, text):
    for name, sources, make in PARTS[path]:
        head = f"<!-- generated: {name}, by scripts/docs from {sources}; edit those -->\n"
        tail = f"<!-- end of {name} -->\n"
        pattern = re.compile(r"^<!-- generated: " + re.escape(name) + r",[^\n]*\n.*?^<!-- end of " + re.escape(name) + r" -->\n",
                             re.M | re.S)
        found = pattern.findall(text)
        if len(found) != 1:
            die(f"{path} has {len(found)} parts named {name}, not one", "put back its two marker lines")
        text = pattern.sub(lambda _: head + make() + tail, text)
    return text


def main(args):
    if args not in ([], ["--check"]):
        sys.exit("usage: docs [--check]")
    stale = []
    for path in PARTS:
        old = read(path)
        new = generate(path, old)
        if new == old:
            continue
        stale.append(path)
        if args:
            sys.stdout.writelines(difflib.unified_diff(old.splitlines(True), new.splitlines(True),
                                                       f"{path} (as it is)", f"{path} (as scripts/docs makes it)"))
        else:
            with open(os.path.join(TOP, path), "w", encoding="utf-8") as f:
                f.write(new)
    wrong = [w for path, checks in CHECKS.items() for check in checks for w in check(path, read(path))]
    for w in wrong:
        print(f"docs: {w}", file=sys.stderr)
    if wrong:
        die("a document says otherwise than the tree holds (above)", "correct it by hand")
    if args and stale:
        verb = "differs" if len(stale) == 1 else "differ"
        die(f"{', '.join(stale)} {verb} from what scripts/docs makes (above)", "run scripts/docs and commit what it writes")
    for path in stale if not args else []:
        print(f"docs: wrote {path}", file=sys.stderr)


if __name__ == "__main__":
    main(sys.argv[1:])
