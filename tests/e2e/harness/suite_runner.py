"""The one entry of every end-to-end script: its command line, what a suite needs that may be
missing here, a suite skipped with exit code 77, and the unittest run of the chosen tests.

A script ends with

    if __name__ == "__main__":
        sys.exit(main(SUITES, __doc__, paths=["--windows-exe"], needs=needs))

Every script takes --tool, the command that starts the tool under test (split as a shell would:
a path, or a wrapper and the tool, such as valgrind ... or wine ...; default $TARNWICK_TOOL),
and --program-path, the program path the tool prints in its messages when that is not the
command's own. The cases reach the tool through probe_tool.tool() and the script's own options
through ARGS.
"""

import argparse
import contextlib
import os
import shutil
import subprocess
import tempfile
import time
import unittest

SKIP = 77  # the exit code ctest counts as skipped (SKIP_RETURN_CODE)
WINE_DEADLINE = 300.0  # seconds for a run under Wine: the first start may create its prefix
WINE = os.environ.get("TARNWICK_WINE", "wine")  # the 64-bit loader, for the x86_64 build

# The options of the running script, filled in place by main(): import it, not its attributes.
ARGS = argparse.Namespace()

# ctest ends a suite that outlives its TIMEOUT without a word; the suite is told that time in
# TARNWICK_SUITE_TIMEOUT (seconds), and every hang guard ends this much before it, so that the
# guard that gives up says what it waited for.
SUITE_MARGIN = 30.0
STARTED = time.monotonic()


def guard_deadline(deadline):
    """The seconds a hang guard of deadline seconds may wait from now: its own deadline, cut to
    what is left of the suite's time less the margin."""
    timeout = os.environ.get("TARNWICK_SUITE_TIMEOUT")
    if not timeout:
        return deadline
    left = STARTED + float(timeout) - SUITE_MARGIN - time.monotonic()
    return max(0.0, min(deadline, left))


def main(suites, doc, paths=(), needs=None, flags=(), instead=None):
    """Parses the command line, skips a suite that cannot run here and runs the chosen tests.

    suites: the script's test case classes, or {name: classes} for a script with several suites,
    one chosen by --suite. paths: the script's own options, each naming a file (made absolute,
    as a pane runs in a directory of its own; "" when not given). flags: the script's own
    options that take no value (False when not given). instead(ARGS): what the script does in
    place of its tests, when it returns an exit code rather than None. needs(ARGS): why the chosen
    suite cannot run here, or None (the tool is named by then); a suite of TmuxCase classes alone
    needs tmux as well.
    Arguments left over select tests whose id contains one of them. Returns the exit code."""
    import probe_tool
    from tmux_pane import TmuxCase

    parser = argparse.ArgumentParser(description=doc.split("\n\n")[0],
                                     formatter_class=argparse.RawDescriptionHelpFormatter,
                                     epilog=doc)
    several = isinstance(suites, dict)
    if several:
        parser.add_argument("--suite", choices=sorted(suites), required=True)
    parser.add_argument("--tool", default=os.environ.get("TARNWICK_TOOL"),
                        help="the command that starts the tool (default: $TARNWICK_TOOL)")
    parser.add_argument("--program-path", default=os.environ.get("TARNWICK_PROGRAM_PATH"),
                        help="the program path the tool prints in its messages")
    for option in paths:
        parser.add_argument(option, default="")
    for option in flags:
        parser.add_argument(option, action="store_true")
    _, rest = parser.parse_known_args(namespace=ARGS)
    if not ARGS.tool:
        parser.error("give --tool or set TARNWICK_TOOL")
    for option in paths:
        name = option.lstrip("-").replace("-", "_")
        if getattr(ARGS, name):
            setattr(ARGS, name, os.path.abspath(getattr(ARGS, name)))
    cases = suites[ARGS.suite] if several else suites
    # Known before the tool is first started: under an emulator that start alone is slow.
    if os.environ.get("TARNWICK_I686") and missing_native_32bit():
        return skipped(missing_native_32bit())
    probe_tool.use(ARGS.tool, ARGS.program_path)
    code = instead(ARGS) if instead is not None else None
    if code is not None:
        return code
    reason = missing_requirement(tmux=all(issubclass(case, TmuxCase) for case in cases))
    if reason is None and needs is not None:
        reason = needs(ARGS)
    if reason:
        return skipped(reason)
    return run_cases(cases, rest)


# A static i386 Linux program of 112 bytes: it reads a byte of its standard input, then exits
# with 42 (read and exit by int 0x80). It runs where the kernel, or an emulator registered for
# i386 programs, does.
TINY_I386_PROGRAM = bytes.fromhex(
    "7f454c46010101000000000000000000020003000100000054800408340000000000000000000000"
    "34002000010000000000000001000000000000000080040800800408700000007000000005000000"
    "00100000b80300000031db89e1ba01000000cd80b801000000bb2a000000cd80")


@contextlib.contextmanager
def tiny_i386_program():
    with tempfile.TemporaryDirectory() as folder:
        program = os.path.join(folder, "tiny")
        with open(program, "wb") as out:
            out.write(TINY_I386_PROGRAM)
        os.chmod(program, 0o755)
        yield program


def runs_32bit_programs():
    """Whether 32-bit programs run here, by the kernel or an emulator."""
    with tiny_i386_program() as program:
        try:
            return subprocess.run([program], stdin=subprocess.DEVNULL,
                                  timeout=60).returncode == 42
        except OSError:  # ENOEXEC: neither the kernel nor an emulator takes it
            return False


def emulator_for_32bit_programs():
    """The program that runs i386 programs here when the kernel does not run them itself (an
    emulator registered with binfmt_misc, which the kernel prefers), or None. Told by the running
    program's own executable while it waits for its input: where binfmt_misc is not mounted (a
    chroot), its list of entries would not show the emulator that still runs them."""
    with tiny_i386_program() as program:
        try:
            process = subprocess.Popen([program], stdin=subprocess.PIPE)
        except OSError:
            return None
        try:
            executable = os.readlink("/proc/%d/exe" % process.pid)
        except OSError:
            executable = None
        finally:
            process.stdin.close()
            process.wait(timeout=60)
    if executable is None or os.path.realpath(executable) == os.path.realpath(program):
        return None
    return executable


def elf_class(path):
    """1 for a 32-bit ELF file, 2 for a 64-bit one, None for anything else."""
    try:
        with open(path, "rb") as file:
            head = file.read(5)
    except OSError:
        return None
    return head[4] if head[:4] == b"\x7fELF" else None


def missing_native_32bit():
    """Why the i686 build's rows of a Wine suite do not run here, or None: they need the 32-bit
    Wine loader (WINE) and a kernel that runs 32-bit programs itself."""
    if elf_class(os.path.realpath(shutil.which(WINE) or WINE)) != 1:
        return "%s is no 32-bit Wine loader (Debian: wine32:i386)" % WINE
    emulator = emulator_for_32bit_programs()
    if emulator:
        return ("32-bit programs run under an emulator here (%s), too slowly for the Wine "
                "suites: e2e_i686_wine compares the i686 build" % emulator)
    if not runs_32bit_programs():
        return "this kernel runs no 32-bit program"
    return None


def missing_requirement(tmux=False, windows_exe=None, feeder=None):
    """Why a suite cannot run here, or None. tmux: it needs tmux. windows_exe (not None): it runs
    that Windows build under wine. feeder (not None): it needs that key feeder too."""
    if tmux and shutil.which("tmux") is None:
        return "tmux is not installed"
    if windows_exe is not None:
        if not windows_exe:
            return "no Windows build given (TARNWICK_WINDOWS_EXE)"
        if not os.path.exists(windows_exe):
            return "%s does not exist" % windows_exe
        if shutil.which(WINE) is None:
            return "Wine is not installed"
    if feeder is not None and not (feeder and os.path.exists(feeder)):
        return "no key_feeder.exe (mingw-w64 missing)"
    return None


def skipped(reason):
    """Says why the suite cannot run here; returns the exit code for a skipped suite."""
    print("skipped: %s" % reason)
    return SKIP


def run_cases(cases, names):
    """Runs the tests of the test case classes in cases; given names, only the tests whose id
    contains one of them. Returns the exit code: 0 when every test passed, 1 otherwise, and 1
    when names select no test, so that a mistyped name never reads as a pass."""
    loader = unittest.TestLoader()
    suite = unittest.TestSuite(loader.loadTestsFromTestCase(case) for case in cases)
    if names:
        suite = unittest.TestSuite(test for group in suite for test in group
                                   if any(name in test.id() for name in names))
        if suite.countTestCases() == 0:
            print("no test matches %s" % " ".join(names))
            return 1
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    return 0 if result.wasSuccessful() else 1
