"""The command line of the end-to-end scripts: the suite to run, the command that starts the tool,
what a suite needs that may be missing here, a suite skipped with exit code 77, and the unittest
run of the chosen test cases."""

import argparse
import os
import shutil
import unittest

SKIP = 77  # the exit code ctest counts as skipped (SKIP_RETURN_CODE)
WINE_DEADLINE = 300.0  # seconds for a run under Wine: the first start may create its prefix


def suite_parser(suites, **options):
    """An argument parser (options go to argparse) with --suite, one of the names in suites."""
    parser = argparse.ArgumentParser(**options)
    parser.add_argument("--suite", choices=sorted(suites), required=True)
    return parser


def parse_with_tool_command(parser):
    """Adds --tool, the command that starts the tool, and --program-path to parser, with their
    defaults from the environment, and parses the command line; the command is required.
    Returns (options, the arguments left over)."""
    parser.add_argument("--tool", default=os.environ.get("TARNWICK_TOOL"),
                        help="command that starts the tool (default: $TARNWICK_TOOL)")
    parser.add_argument("--program-path", default=os.environ.get("TARNWICK_PROGRAM_PATH"),
                        help="program path the tool prints in its messages")
    options, rest = parser.parse_known_args()
    if not options.tool:
        parser.error("give --tool or set TARNWICK_TOOL")
    return options, rest


def missing_requirement(tmux=False, windows_exe=None, wine="wine", feeder=None):
    """Why a suite cannot run here, or None. tmux: it needs tmux. windows_exe (not None): it runs
    that Windows build under wine. feeder (not None): it needs that key feeder too."""
    if tmux and shutil.which("tmux") is None:
        return "tmux is not installed"
    if windows_exe is not None:
        if not windows_exe:
            return "no Windows build given (TARNWICK_WINDOWS_EXE)"
        if not os.path.exists(windows_exe):
            return "%s does not exist" % windows_exe
        if shutil.which(wine) is None:
            return "Wine is not installed"
    if feeder is not None and not (feeder and os.path.exists(feeder)):
        return "no key_feeder.exe (mingw-w64 missing)"
    return None


def make_absolute(options, *names):
    """Makes the paths among options' attributes names absolute, as a pane runs in a directory
    of its own."""
    for name in names:
        if getattr(options, name):
            setattr(options, name, os.path.abspath(getattr(options, name)))


def skipped(reason):
    """Says why the suite cannot run here; returns the exit code for a skipped suite."""
    print("skipped: %s" % reason)
    return SKIP


def run_cases(cases, names):
    """Runs the tests of the test case classes in cases; given names, only the tests whose id
    contains one of them. Returns the exit code."""
    loader = unittest.TestLoader()
    suite = unittest.TestSuite(loader.loadTestsFromTestCase(case) for case in cases)
    if names:
        suite = unittest.TestSuite(test for group in suite for test in group
                                   if any(name in test.id() for name in names))
    return run_suite(suite)


def run_suite(suite):
    """Runs suite verbosely; returns the exit code, 0 when every test passed and 1 otherwise."""
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    return 0 if result.wasSuccessful() else 1
