#!/usr/bin/env python3
"""The user documents agree with the code: the exit-code tables of README.md, the man page and
the Windows read-me list the codes of probe/exit_code.h, and their switch lists the switches the
argument scan in probe/command_line.cpp knows, no more and no fewer.

    documents_test.py SOURCE_DIR

Each document is read where its list stands (a section of its own), so that a code or a switch
named in passing elsewhere neither hides a missing row nor counts as one.
"""

import os
import re
import sys

# The run-time's own code when it cannot start the tool: documented, but not the tool's to return,
# which is why exit_code.h leaves it out of its enum.
RUNTIME_CODE = 255


def read(root, name):
    with open(os.path.join(root, name), encoding="utf-8") as text:
        return text.read()


def section(text, start, end):
    """The text from the first line matching start up to the next line matching end."""
    match = re.search(start, text, re.M)
    if not match:
        return ""
    rest = text[match.end():]
    stop = re.search(end, rest, re.M)
    return rest[:stop.start()] if stop else rest


# ---- The code --------------------------------------------------------------------------------

def code_exit_codes(root):
    enum = section(read(root, "probe/exit_code.h"), r"^enum ExitCode", r"^};")
    return {int(value) for value in re.findall(r"^\s*k\w+\s*=\s*(\d+)", enum, re.M)}


def code_switches(root):
    """(exact switches, switch prefixes) the argument scan compares an argument with."""
    source = read(root, "probe/command_line.cpp")
    exact = re.findall(r"str(?:case)?cmp\(argument, \"(/[^\"]*)\"\)", source)
    prefixes = re.findall(r"str(?:n|ncase)cmp\(argument, \"(/[^\"]*)\", \d+\)", source)
    return {name.upper() for name in exact}, {name.upper() for name in prefixes}


# ---- The documents ---------------------------------------------------------------------------
# Each document: where its exit-code table starts and ends and a code's row in it; where its
# switch list starts and ends, a row of switches in it, and a switch's name in that row.

DOCUMENTS = [
    ("README.md",
     (r"^#+ Exit codes", r"^#", r"^\| (\d+) \|"),
     (r"^## Usage", r"^#", r"^\| (`/[^|]*)\|", r"`(/[^`]*)`")),
    ("doc/tarnwick.1.in",
     (r"^\.SH EXIT STATUS", r"^\.SH", r"^\.TP\n\.B (\d+)$"),
     (r"^\.SH OPTIONS", r"^\.SH", r"^\.TP\n\.BR? (.*)$", r"(/[^\s\"]+)")),
    ("doc/README-windows.txt.in",
     (r"^Exit codes", r"^$\n^\S", r"^\s*(\d+)   \S"),
     (r"^Usage\n", r"^\S.*\n-+$", r"^(/[^\s,]+(?:, /[^\s,]+)*)", r"(/[^\s,]+)")),
]


def listed(root, document, codes, switches):
    """(the exit codes, the switch names) the document lists."""
    text = read(root, document)
    start, end, row = codes
    table = section(text, start, end)
    start, end, row_of_switches, name = switches
    rows = re.findall(row_of_switches, section(text, start, end), re.M)
    return ({int(code) for code in re.findall(row, table, re.M)},
            {found for line in rows for found in re.findall(name, line)})


# ---- The comparison --------------------------------------------------------------------------

def switch_faults(document, named, exact, prefixes):
    def known(name):
        return name.upper() in exact or any(name.upper().startswith(p) for p in prefixes)

    def documented(switch, is_prefix):
        return any(name.upper() == switch or (is_prefix and name.upper().startswith(switch))
                   for name in named)

    faults = ["%s names the switch %s, which the argument scan does not know" % (document, name)
              for name in sorted(named) if not known(name)]
    faults += ["%s does not name the switch %s%s of the argument scan"
               % (document, switch, "..." if is_prefix else "")
               for switch, is_prefix in sorted([(s, False) for s in exact] +
                                               [(p, True) for p in prefixes])
               if not documented(switch, is_prefix)]
    return faults


def code_faults(document, listed, codes):
    expected = codes | {RUNTIME_CODE}
    return (["%s lists exit code %d, which exit_code.h does not have" % (document, code)
             for code in sorted(listed - expected)] +
            ["%s does not list exit code %d of exit_code.h" % (document, code)
             for code in sorted(expected - listed)])


def main():
    root = sys.argv[1]
    codes = code_exit_codes(root)
    exact, prefixes = code_switches(root)
    faults = []
    if not codes or not exact:
        faults.append("no exit codes or no switches read from the code: has it moved?")
    for document, code_list, switch_list in DOCUMENTS:
        numbers, named = listed(root, document, code_list, switch_list)
        if not numbers or not named:
            faults.append("%s: no exit-code table or no switch list found" % document)
            continue
        faults += code_faults(document, numbers, codes)
        faults += switch_faults(document, named, exact, prefixes)
    for fault in faults:
        print(fault)
    print("%d exit codes and %d switches, %d documents: %s" % (
        len(codes), len(exact) + len(prefixes), len(DOCUMENTS),
        "%d faults" % len(faults) if faults else "they agree"))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
