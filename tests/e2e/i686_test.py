#!/usr/bin/env python3
"""The i686 Windows build against the x86_64 one, both under Wine in a prefix of the suite's own:
byte for byte and exit code for exit code.

    i686_test.py --tool build/native/tarnwick --windows-exe build/win64/tarnwick.exe \\
        --i686-exe build/win32/tarnwick.exe --feeder .../key_feeder.exe \\
        --feeder32 .../key_feeder32.exe --preload .../preload --prefix .../wine-i686 \\
        [--wine64 /usr/lib/wine/wine64]

The 32-bit build is where a wrong calling convention, a 32-bit size or the other C runtime
start-up would show, and x86_64 cannot show them. Each row runs both builds the same way and
compares standard output, standard error (each build's own program path taken out) and the exit
code; the x86_64 outcome must also have the exit code the row expects, so two builds broken
alike do not pass:

- the help into a file; the banner and SUCCESS of a service that closes at once;
- /E greetings of loopback services over IPv4 (with 64 KiB more, to fill the output blocks) and
  over IPv6, which go through the resolver's getaddrinfo looked up at run time;
- a refused port (the message after the program path); /E into /dev/full (exit 8);
- the pager at 80x25 (PgDn, PgUp, End, Esc), each build's keys written into its console by a
  key feeder of its own word size, cell for cell with the x86_64 build's screens.

The i686 build runs under the 32-bit Wine loader (Debian: wine32:i386). Where the kernel runs no
32-bit program, an emulator registered with binfmt_misc must (scripts/install-deps.sh registers
qemu-i386-static); --preload names the folder of map_noreplace.c's builds, preloaded by $LIB so
that each word size finds its own. Without a 32-bit loader or a way to run 32-bit programs the
suite is skipped (77) and says why. The prefix is made on the first run (about a minute), and one
wine server serves it for the whole suite; runs go two at a time. Extra arguments select tests.
"""

import concurrent.futures
import contextlib
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "harness"))

from keys_test import KeysCase, play  # noqa: E402
from loopback import Service, close_at_once, greet_after_shutdown, refused_port  # noqa: E402
from probe_tool import RUN_TIMEOUT, payload, windows_path  # noqa: E402
from suite_runner import (  # noqa: E402
    ARGS,
    WINE,
    WINE_DEADLINE,
    elf_class,
    main,
    missing_requirement,
    runs_32bit_programs,
)

GREETING = b"220 mail.example.org ESMTP ready\n"
BULK = payload(64 << 10, seed=686)
PARALLEL_RUNS = 2


def wine32_loader():
    """The 32-bit Wine loader itself (not Debian's wrapper, which picks one), or None."""
    for candidate in ("/usr/lib/wine/wine", shutil.which("wine") or ""):
        if candidate and elf_class(os.path.realpath(candidate)) == 1:
            return os.path.realpath(candidate)
    return None


class Build:
    """One Windows build under its Wine loader, in the suite's prefix."""

    def __init__(self, name, loader, exe, feeder, env):
        self.name, self.loader, self.exe, self.feeder, self.env = name, loader, exe, feeder, env
        self.program_path = None

    def run(self, args, stdout):
        with tempfile.TemporaryFile() as stderr:
            code = subprocess.run([self.loader, self.exe] + [str(a) for a in args],
                                  env=self.env, stdin=subprocess.DEVNULL, stdout=stdout,
                                  stderr=stderr, timeout=WINE_DEADLINE).returncode
            stderr.seek(0)
            return code, stderr.read()


def wine_environment():
    env = dict(os.environ, WINEPREFIX=ARGS.prefix, WINEDEBUG="-all")
    if ARGS.preload:
        env["LD_PRELOAD"] = os.path.join(ARGS.preload, "$LIB", "libmap_noreplace.so")
    return env


def pane_environment(env):
    """What a tmux pane needs of the environment of the runs."""
    return {name: env[name] for name in ("WINEPREFIX", "WINEDEBUG", "LD_PRELOAD") if name in env}


BUILDS = []


def setUpModule():
    env = wine_environment()
    wine64 = ARGS.wine64 or WINE
    BUILDS[:] = [Build("x86_64", wine64, ARGS.windows_exe, ARGS.feeder, env),
                 Build("i686", wine32_loader(), ARGS.i686_exe, ARGS.feeder32, env)]
    server = shutil.which("wineserver", path=os.pathsep.join(
        [os.path.dirname(wine64), os.environ["PATH"]]))
    # The folder first: the wine server starts in it, and a wineboot that fails leaves none.
    os.makedirs(ARGS.prefix, exist_ok=True)
    if not os.path.exists(os.path.join(ARGS.prefix, "system.reg")):
        subprocess.run([wine64, "wineboot", "--init"], env=env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=WINE_DEADLINE * 2)
        subprocess.run([server, "-w"], env=env, timeout=WINE_DEADLINE)
    # One server for every run, kept until the suite ends.
    subprocess.run([server, "-p"], env=env, check=True, timeout=WINE_DEADLINE)
    unittest.addModuleCleanup(subprocess.run, [server, "-k"], env=env, timeout=WINE_DEADLINE)
    for build in BUILDS:
        build.program_path = os.fsencode(windows_path(wine64, build.exe, env))


# ---- The rows ---------------------------------------------------------------------------------

@contextlib.contextmanager
def serving(host, handler):
    with Service.on(host, handler) as service:
        yield [host, service.port]


@contextlib.contextmanager
def refusing():
    with refused_port("127.0.0.1") as port:
        yield ["127.0.0.1", port]


@contextlib.contextmanager
def no_service():
    yield []


# (name, the service, switches (after the host and port), where standard output goes, the exit
# code). A service is made for each run; the refused port's is one for both, as its message
# names the port.
ROWS = [
    ("the help into a file", no_service, ["/?"], "file", 0),
    ("the banner and SUCCESS of a silent close", lambda: serving("127.0.0.1", close_at_once),
     [], "file", 0),
    ("/E greeting and 64 KiB over IPv4",
     lambda: serving("127.0.0.1", greet_after_shutdown(GREETING + BULK)), ["/E", "/NB"], "file",
     0),
    ("/E greeting over IPv6", lambda: serving("::1", greet_after_shutdown(GREETING)),
     ["/E", "/NB"], "file", 0),
    ("a refused port", refusing, ["/NB"], "file", 1),
    ("/E into /dev/full", lambda: serving("127.0.0.1", greet_after_shutdown(GREETING)),
     ["/E", "/NB"], "/dev/full", 8),
]


def run_row(row, build, shared=None):
    """One build's run of a row: (exit code, standard output, standard error), each build's
    program path replaced by PROGRAM."""
    _, service, switches, output, _ = row
    with (contextlib.nullcontext(shared) if shared is not None else service()) as address:
        args = address + switches
        if output == "/dev/full":
            with open("/dev/full", "wb") as full:
                code, stderr = build.run(args, full)
            stdout = b""
        else:
            with tempfile.TemporaryFile() as out:
                code, stderr = build.run(args, out)
                out.seek(0)
                stdout = out.read()
    return tuple([code] + [text.replace(build.program_path, b"PROGRAM")
                           for text in (stdout, stderr)])


class BothBuilds(unittest.TestCase):
    def test_rows(self):
        with contextlib.ExitStack() as stack, \
                concurrent.futures.ThreadPoolExecutor(PARALLEL_RUNS) as pool:
            runs = {}
            for row in ROWS:
                shared = stack.enter_context(row[1]()) if row[1] is refusing else None
                for build in BUILDS:
                    runs[row[0], build.name] = pool.submit(run_row, row, build, shared)
            for name, _, _, _, code in ROWS:
                with self.subTest(name):
                    x86_64, i686 = (runs[name, build.name].result() for build in BUILDS)
                    self.assertEqual(x86_64[0], code, "the x86_64 build: %r" % (x86_64,))
                    self.assertTrue(x86_64[1] or x86_64[2], "the x86_64 build wrote nothing")
                    self.assertEqual(i686, x86_64, "i686 (first) against x86_64")


class Pager(KeysCase):
    STEPS = [("PgDn", ("marker", 20)), ("PgUp", ("prompt", 23)), ("End", ("marker", 20)),
             ("Esc", ("exit", 0))]

    def test_80x25_screens_cell_for_cell(self):
        x86_64, i686 = ((build.loader, build.feeder, build.exe, pane_environment(build.env))
                        for build in BUILDS)
        expected = play(self, *self.wine(80, 25, x86_64), 23, self.STEPS)
        play(self, *self.wine(80, 25, i686), 23, self.STEPS, expected)


def needs(args):
    reason = missing_requirement(windows_exe=args.windows_exe, feeder=args.feeder)
    if reason:
        return reason
    if not args.i686_exe or not os.path.exists(args.i686_exe):
        return "no i686 build given (TARNWICK_WIN32_EXE)"
    if not (args.feeder32 and os.path.exists(args.feeder32)):
        return "no 32-bit key_feeder32.exe (i686-w64-mingw32-g++ missing)"
    if not args.prefix:
        return "no prefix folder given (--prefix)"
    if wine32_loader() is None:
        return "no 32-bit Wine loader (Debian: dpkg --add-architecture i386; wine32:i386)"
    if not runs_32bit_programs():
        return ("this kernel runs no 32-bit program and no emulator is registered for them "
                "(scripts/install-deps.sh registers qemu-i386-static with binfmt_misc as root)")
    return None


if __name__ == "__main__":
    sys.exit(main([BothBuilds, Pager], __doc__,
                  paths=["--windows-exe", "--i686-exe", "--feeder", "--feeder32", "--preload",
                         "--prefix", "--wine64"], needs=needs))
