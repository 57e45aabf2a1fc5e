#!/usr/bin/env python3
"""Benchmarks of the probe against its peers on loopback, run by hand (never in the test gate).

    python3 bench/run.py [--rounds N] [--probe-rounds N] [--skip-build] [--before TOOL]
                         [--echo-only]

Builds a release build of the tool in build/bench and the helpers beside it, then measures, in
alternating rounds (each round runs every command once, in a rotating order):

  1. a probe of a service that closes at once: the tool, `nc -N` and a minimal C probe, with
     `true` as the cost of starting a process at all;
  2. draining 256 MiB and 512 MiB: the tool with /E into /dev/null and `nc -N` into /dev/null,
     for a text of 65-byte lines (the tool writes each LF as CR LF) and for one without LF;
  3. the peak memory (max RSS) of the tool without /E for 256 MiB and for a service that sends
     nothing;
  4. the echo of 256 MiB in 65-byte lines in CPU time (user and system) as well as wall time,
     against its floor (bench/echo_floor.cpp: receives of 32 KiB written through the tool's own
     text-mode translation, nothing else), `nc -N`, `nc -d` and, given --before, an earlier
     build of the tool; every byte each of them prints is checked against the sender's text;
  5. where perf may count system calls (root, or perf_event_paranoid allowing it), the receives,
     polls and writes of that echo into /dev/null and into a pipe, without a tracer slowing it.

Prints the kernel and the processor the figures come from, median wall times, max RSS and the
ratios against the goals. Every command is run once first with its output captured and checked,
so that all of them demonstrably do the same work.
"""

import argparse
import hashlib
import os
import platform
import shutil
import statistics
import subprocess
import sys
from contextlib import contextmanager

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BENCH = os.path.join(ROOT, "bench")
MiB = 1 << 20
LINE = 65  # the streamed text is lines of 65 bytes, the last a line feed


def build(build_dir):
    subprocess.run(["cmake", "-S", ROOT, "-B", build_dir, "-G", "Ninja",
                    "-DCMAKE_BUILD_TYPE=Release", "-DBUILD_TESTING=OFF"],
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", build_dir, "-j2", "--target", "tarnwick"], check=True,
                   stdout=subprocess.DEVNULL)
    helpers = helper_paths(build_dir)
    for name in C_HELPERS:
        subprocess.run(["cc", "-O2", "-Wall", "-Wextra", "-o", helpers[name],
                        os.path.join(BENCH, name + ".c")], check=True)
    # The floor links the tool's translation source, built with the release build's options.
    subprocess.run(["c++", "-std=c++17", "-O3", "-DNDEBUG", "-Wall", "-Wextra", "-I", ROOT,
                    "-o", helpers["echo_floor"], os.path.join(BENCH, "echo_floor.cpp"),
                    os.path.join(ROOT, "platform", "posix", "text_mode.cpp")], check=True)
    return helpers


C_HELPERS = ("measure", "sender", "minimal_probe")


def helper_paths(build_dir):
    helpers = {name: os.path.join(build_dir, "bench-" + name)
               for name in C_HELPERS + ("echo_floor",)}
    helpers["tool"] = os.path.join(build_dir, "tarnwick")
    return helpers


def machine():
    """The kernel, the processor and the load the figures come from."""
    model = "unknown processor"
    vectors = []
    try:
        with open("/proc/cpuinfo") as info:
            for line in info:
                key, _, value = line.partition(":")
                if key.strip() == "model name" and model == "unknown processor":
                    model = value.strip()
                if key.strip() == "flags" and not vectors:
                    flags = value.split()
                    vectors = [flag for flag in ("sse2", "avx2", "avx512bw") if flag in flags]
    except OSError:
        pass
    return ("kernel %s %s; %s, %d logical processors, %s; load average %.2f at the start"
            % (platform.system(), platform.release(), model, os.cpu_count() or 0,
               " ".join(vectors) or "no vector flags listed", os.getloadavg()[0]))


@contextmanager
def sender(helpers, size, line=LINE):
    """A loopback service sending size bytes on every connection; yields its port."""
    process = subprocess.Popen([helpers["sender"], str(size), str(line)],
                               stdout=subprocess.PIPE, stdin=subprocess.DEVNULL)
    try:
        port = int(process.stdout.readline())
        yield str(port)
    finally:
        process.terminate()
        process.wait(10)


def expected_text(size, line, text_mode):
    """Length of what a client prints for size bytes of the sender's text."""
    line_feeds = size // line if line else 0
    return size + (line_feeds if text_mode else 0)


def sender_text_digest(size, line, text_mode):
    """SHA-256 of what a client prints for size bytes of the sender's text (bench/sender.c: the
    letters A to Z in turn in a buffer of 4 MiB cut to whole lines, a line feed ending each line,
    the buffer sent again and again), with each LF as CR LF when text_mode."""
    buffer_size = 4 << 20
    usable = buffer_size // line * line if line else buffer_size
    period = bytearray(bytes(range(65, 91)) * (usable // 26 + 1))[:usable]
    if line:
        period[line - 1::line] = b"\n" * (usable // line)
    period = bytes(period)
    digest = hashlib.sha256()
    left = size
    while left > 0:
        piece = period[:min(left, usable)]
        digest.update(piece.replace(b"\n", b"\r\n") if text_mode else piece)
        left -= len(piece)
    return digest.hexdigest()


def check_output(command, expected, name):
    """Runs command once and checks what it printed: exact bytes, a byte count, or a SHA-256
    digest of every byte (a str)."""
    result = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, timeout=300)
    if isinstance(expected, bytes):
        printed = result.stdout
    elif isinstance(expected, str):
        printed = hashlib.sha256(result.stdout).hexdigest()
    else:
        printed = len(result.stdout)
    if result.returncode != 0 or printed != expected:
        sys.exit("%s: exit %d, printed %r where %r was expected; stderr %r"
                 % (name, result.returncode, printed if isinstance(printed, int)
                    else printed[:80], expected, result.stderr[-300:]))


def measure(helpers, rounds, commands):
    """Runs the named commands in alternating rounds; returns {name: [(seconds, rss_kib, user
    seconds, system seconds)]}."""
    names = list(commands)
    argv = [helpers["measure"], str(rounds)]
    for name in names:
        argv += ["--"] + commands[name]
    output = subprocess.run(argv, check=True, stdout=subprocess.PIPE, text=True).stdout
    runs = {name: [] for name in names}
    for line in output.splitlines():
        _, index, seconds, rss, status, user, system = line.split()
        if int(status) != 0:
            sys.exit("%s exited with %s during the measurement" % (names[int(index)], status))
        runs[names[int(index)]].append((float(seconds), int(rss), float(user), float(system)))
    return runs


def cpu(run):
    return run[2] + run[3]


def paired_ratio(runs, a, b, of=lambda run: run[0]):
    """Median over rounds of of(a) / of(b), both of the same round; wall time by default."""
    return statistics.median(of(x) / of(y) for x, y in zip(runs[a], runs[b]))


def report(title, runs):
    print("\n" + title)
    print("  %-34s %12s %12s %10s" % ("command", "median", "min", "max RSS"))
    for name, samples in runs.items():
        times = [sample[0] for sample in samples]
        print("  %-34s %10.3f ms %9.3f ms %7d KiB"
              % (name, 1e3 * statistics.median(times), 1e3 * min(times),
                 max(sample[1] for sample in samples)))


def report_cpu(title, runs, peer):
    """Median user, system, CPU and wall seconds, and each command's ratios against peer."""
    print("\n" + title)
    print("  %-34s %8s %8s %8s %8s %9s %9s"
          % ("command", "user s", "sys s", "cpu s", "wall s", "cpu/peer", "wall/peer"))
    for name, samples in runs.items():
        medians = [statistics.median(pick(sample) for sample in samples)
                   for pick in (lambda r: r[2], lambda r: r[3], cpu, lambda r: r[0])]
        print("  %-34s %8.3f %8.3f %8.3f %8.3f %8.2fx %8.2fx"
              % ((name,) + tuple(medians) + (paired_ratio(runs, name, peer, cpu),
                                             paired_ratio(runs, name, peer))))


def verdict(label, value, goal, unit="x"):
    mark = "met" if value <= goal else "MISSED"
    print("  %-46s %8.3f%s   goal <= %g%s   %s" % (label, value, unit, goal, unit, mark))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--rounds", type=int, default=21, help="rounds for the bulk runs")
    parser.add_argument("--probe-rounds", type=int, default=301, help="rounds for the probe")
    parser.add_argument("--build-dir", default=os.path.join(ROOT, "build", "bench"))
    parser.add_argument("--skip-build", action="store_true")
    parser.add_argument("--before", help="an earlier build of the tool, for part 4")
    parser.add_argument("--echo-only", action="store_true", help="run part 4 alone")
    options = parser.parse_args()
    if shutil.which("nc") is None:
        sys.exit("needs nc (Debian package netcat-openbsd: bash scripts/install-deps.sh --bench)")
    if options.skip_build:
        helpers = helper_paths(options.build_dir)
    else:
        helpers = build(options.build_dir)
    print("Measured on: " + machine())
    if not options.echo_only:
        measure_probe_and_bulk(helpers, options)
    measure_echo_cpu(helpers, options)


def measure_probe_and_bulk(helpers, options):
    """Parts 1 to 3."""
    tool = helpers["tool"]

    # 1. A service that closes at once.
    with sender(helpers, 0) as port:
        commands = {
            "tarnwick /NB": [tool, "/NB", "127.0.0.1", port],
            "tarnwick /Q /NB": [tool, "/Q", "/NB", "127.0.0.1", port],
            "nc -N": ["nc", "-N", "127.0.0.1", port],
            "minimal_probe": [helpers["minimal_probe"], "127.0.0.1", port],
            "true (process start, no probe)": ["true"],
        }
        for name, expected in [("tarnwick /NB", b"SUCCESS"), ("tarnwick /Q /NB", b""),
                               ("nc -N", b""), ("minimal_probe", b"SUCCESS")]:
            check_output(commands[name], expected, name)
        probe = measure(helpers, options.probe_rounds, commands)
    report("1. Probe of a service that closes at once (%d rounds)" % options.probe_rounds, probe)

    # 2 and 3. Bulk transfers: 256 and 512 MiB, and nothing at all.
    with sender(helpers, 256 * MiB) as p256, sender(helpers, 512 * MiB) as p512, \
            sender(helpers, 256 * MiB, 0) as flat, sender(helpers, 0) as p0:
        commands = {
            "tarnwick /Q /E, 256 MiB": [tool, "/Q", "/E", "127.0.0.1", p256],
            "nc -N, 256 MiB": ["nc", "-N", "127.0.0.1", p256],
            "tarnwick /Q /E, 512 MiB": [tool, "/Q", "/E", "127.0.0.1", p512],
            "nc -N, 512 MiB": ["nc", "-N", "127.0.0.1", p512],
            "tarnwick /Q /E, 256 MiB, no LF": [tool, "/Q", "/E", "127.0.0.1", flat],
            "nc -N, 256 MiB, no LF": ["nc", "-N", "127.0.0.1", flat],
            "tarnwick /NB, 256 MiB": [tool, "/NB", "127.0.0.1", p256],
            "tarnwick /NB, nothing received": [tool, "/NB", "127.0.0.1", p0],
        }
        for name, expected in [
                ("tarnwick /Q /E, 256 MiB", expected_text(256 * MiB, LINE, True)),
                ("nc -N, 256 MiB", expected_text(256 * MiB, LINE, False)),
                ("tarnwick /Q /E, 512 MiB", expected_text(512 * MiB, LINE, True)),
                ("nc -N, 512 MiB", expected_text(512 * MiB, LINE, False)),
                ("tarnwick /Q /E, 256 MiB, no LF", 256 * MiB),
                ("nc -N, 256 MiB, no LF", 256 * MiB),
                ("tarnwick /NB, 256 MiB", b"SUCCESS"),
                ("tarnwick /NB, nothing received", b"SUCCESS")]:
            check_output(commands[name], expected, name)
        bulk = measure(helpers, options.rounds, commands)
    report("2./3. Bulk transfers into /dev/null (%d rounds; text in lines of %d bytes, or"
           " without line feeds where marked)" % (options.rounds, LINE), bulk)

    print("\nGoals (time ratios are medians of same-round pairs)")
    verdict("probe: tarnwick /NB vs nc -N", paired_ratio(probe, "tarnwick /NB", "nc -N"), 0.6)
    print("  %-46s %8.3fx   (the floor for any program started as a process)"
          % ("probe: true vs nc -N", paired_ratio(probe, "true (process start, no probe)",
                                                  "nc -N")))
    verdict("probe: tarnwick /NB vs minimal_probe",
            paired_ratio(probe, "tarnwick /NB", "minimal_probe"), 1.10)
    verdict("probe: tarnwick /Q /NB vs minimal_probe",
            paired_ratio(probe, "tarnwick /Q /NB", "minimal_probe"), 1.10)
    verdict("256 MiB /E: tarnwick vs nc -N",
            paired_ratio(bulk, "tarnwick /Q /E, 256 MiB", "nc -N, 256 MiB"), 1.0)
    verdict("512 MiB /E: tarnwick vs nc -N",
            paired_ratio(bulk, "tarnwick /Q /E, 512 MiB", "nc -N, 512 MiB"), 1.0)
    verdict("256 MiB /E, no LF: tarnwick vs nc -N",
            paired_ratio(bulk, "tarnwick /Q /E, 256 MiB, no LF", "nc -N, 256 MiB, no LF"), 1.0)
    verdict("tarnwick /E: 512 MiB vs 256 MiB",
            paired_ratio(bulk, "tarnwick /Q /E, 512 MiB", "tarnwick /Q /E, 256 MiB"), 2.2)
    rss = {name: max(run[1] for run in bulk[name])
           for name in ("tarnwick /NB, 256 MiB", "tarnwick /NB, nothing received")}
    verdict("max RSS without /E: 256 MiB minus nothing",
            (rss["tarnwick /NB, 256 MiB"] - rss["tarnwick /NB, nothing received"]) / 1024, 4,
            " MiB")



def measure_echo_cpu(helpers, options):
    """Part 4: the echo in CPU time as well as wall time, against its floor and nc."""
    tool = helpers["tool"]
    with sender(helpers, 256 * MiB) as port:
        commands = {"tarnwick /Q /E": [tool, "/Q", "/E", "127.0.0.1", port],
                    "echo floor": [helpers["echo_floor"], port],
                    "nc -N": ["nc", "-N", "127.0.0.1", port],
                    "nc -d": ["nc", "-d", "127.0.0.1", port]}
        if options.before:
            commands["tarnwick before /Q /E"] = [options.before, "/Q", "/E", "127.0.0.1", port]
        digests = {text_mode: sender_text_digest(256 * MiB, LINE, text_mode)
                   for text_mode in (False, True)}
        for name in commands:
            check_output(commands[name], digests[not name.startswith("nc ")], name)
        echo = measure(helpers, options.rounds, commands)
        calls = count_echo_calls(tool, port)
    title = ("4. 256 MiB with /E into /dev/null, lines of %d bytes, in CPU time (%d rounds;"
             " ratios are medians of same-round pairs)" % (LINE, options.rounds))
    report_cpu(title + ", against the floor", echo, "echo floor")
    report_cpu("   the same runs against nc -N", echo, "nc -N")
    verdict("echo CPU time: tarnwick vs its floor",
            paired_ratio(echo, "tarnwick /Q /E", "echo floor", cpu), 1.15)
    verdict("echo CPU time: tarnwick vs nc -N", paired_ratio(echo, "tarnwick /Q /E", "nc -N", cpu),
            1.0)
    print("  %-46s %8.3fx   (nc prints no CR; the tool's translation is its own work)"
          % ("echo CPU time: tarnwick vs nc -d",
             paired_ratio(echo, "tarnwick /Q /E", "nc -d", cpu)))
    if calls is None:
        print("\n5. System calls of the echo: not counted (perf cannot count system calls here)")
        return
    print("\n5. System calls of the echo of 256 MiB (perf stat; medians of 5 runs)")
    print("  %-34s %10s %10s %10s %14s" % ("into", "receives", "polls", "writes",
                                          "receives/poll"))
    for into, (receives, polls, writes) in calls.items():
        print("  %-34s %10d %10d %10d %14s" % (into, receives, polls, writes,
                                              "%.0f" % (receives / polls) if polls else "-"))
        verdict("polls per receive, into %s" % into, polls / receives, 1 / 20, "")


def count_echo_calls(tool, port, runs=5):
    """{where the output goes: (receives, polls, writes)} of /Q /E, medians of runs, as perf
    counts them at the system call tracepoints; None where perf cannot count them."""
    events = ["syscalls:sys_enter_recvfrom", "syscalls:sys_enter_poll", "syscalls:sys_enter_write"]
    if shutil.which("perf") is None:
        return None
    counted = {}
    for into in ("/dev/null", "a pipe"):
        samples = []
        for _ in range(runs):
            reader = (subprocess.Popen(["cat"], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL)
                      if into == "a pipe" else None)
            result = subprocess.run(
                ["perf", "stat", "-x", ",", "-e", ",".join(events), "--",
                 tool, "/Q", "/E", "127.0.0.1", port], stdin=subprocess.DEVNULL,
                stdout=reader.stdin if reader else subprocess.DEVNULL, stderr=subprocess.PIPE,
                text=True)
            if reader:
                reader.stdin.close()
                reader.wait()
            values = {}
            for line in result.stderr.splitlines():
                fields = line.split(",")
                if len(fields) > 2 and fields[2] in events and fields[0].isdigit():
                    values[fields[2]] = int(fields[0])
            if result.returncode != 0 or len(values) != len(events):
                return None
            samples.append([values[event] for event in events])
        counted[into] = tuple(statistics.median(sample[i] for sample in samples)
                              for i in range(len(events)))
    return counted


if __name__ == "__main__":
    main()
