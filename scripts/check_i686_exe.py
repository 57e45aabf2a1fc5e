"""Checks what the i686 tarnwick.exe needs from a 32-bit Windows machine, by reading the
executable, the objects it was linked from and the linker's map (mingw-w64's binutils):

- DLLs: it imports system DLLs only (the C++ runtime is linked in statically).
- Calling conventions: every function of ours that takes the place of a Windows function (a
  resolver stand-in, a function pointer's target) is stdcall, with the argument bytes that
  function has in its import library (`_getaddrinfo@16`). On x86_64 there is one convention, so
  only this build can get it wrong: a caller and callee that disagree about who pops the
  arguments leave the stack off by their size. Imports need no such check: the import libraries
  name each stdcall function only by its decorated name, so a declaration of the wrong
  convention does not link.
- Instruction set: the code needs nothing beyond the i686 (Pentium Pro) set: integer, x87,
  CMOV and FCOMI; no MMX, no SSE or SSE2 (32-bit Windows ran on processors without them), no
  later extension. `tzcnt` is allowed as the compiler uses it: encoded as `rep bsf`, which a
  processor without BMI runs as `bsf`, on operands that are not zero, where both agree.

    python3 scripts/check_i686_exe.py <tarnwick.exe> <its build tree>

Prints each problem and exits 1 when there is one.
"""

import pathlib
import re
import subprocess
import sys

PREFIX = "i686-w64-mingw32-"
IMPORT_LIBRARIES = pathlib.Path("/usr/i686-w64-mingw32/lib")

# DLLs that every 32-bit Windows has.
SYSTEM_DLLS = {"kernel32.dll", "user32.dll", "gdi32.dll", "advapi32.dll", "shell32.dll",
               "ws2_32.dll", "wsock32.dll", "msvcrt.dll"}

# Our functions that stand in for a Windows function: (name, the Windows function, its DLL).
STAND_INS = [
    ("RuntimeGetAddrInfo", "getaddrinfo", "ws2_32"),
    ("RuntimeFreeAddrInfo", "freeaddrinfo", "ws2_32"),
    ("ResolveIpv4", "getaddrinfo", "ws2_32"),  # stored where getaddrinfo's address goes
    ("FreeIpv4Addresses", "freeaddrinfo", "ws2_32"),
]

# Register classes and mnemonics of extensions beyond i686 (AT&T syntax, as objdump prints).
BEYOND_I686_REGISTERS = re.compile(r"%(x|y|z)mm\d|%mm\d|%k[0-7]\b")
BEYOND_I686_MNEMONICS = re.compile(
    r"(emms|femms|ldmxcsr|stmxcsr|sfence|lfence|mfence|clflush\w*|movnti|prefetch\w*|popcnt"
    r"|lzcnt|movbe|crc32\w*|andn|bextr|blsi|blsmsk|blsr|bzhi|mulx|pdep|pext|rorx|sarx|shlx"
    r"|shrx|adcx|adox|rdrand|rdseed|xgetbv|xsave\w*|xrstor\w*|fisttp\w*|v(?!err|erw)\w+)$")


def tool(name, *arguments):
    return subprocess.run([PREFIX + name, *arguments], check=True, capture_output=True,
                          text=True).stdout


def imported_dlls(exe):
    return re.findall(r"DLL Name: (\S+)", tool("objdump", "-p", str(exe)))


def dll_problems(exe):
    return ["imports %s, which is not a system DLL" % dll for dll in imported_dlls(exe)
            if dll.lower() not in SYSTEM_DLLS]


def argument_bytes(function, dll):
    """N of the decorated name _function@N in the DLL's import library, or None."""
    symbols = tool("nm", str(IMPORT_LIBRARIES / ("lib%s.a" % dll)))
    found = re.search(r" T _%s@(\d+)$" % re.escape(function), symbols, re.M)
    return int(found.group(1)) if found else None


def defined_functions(tree):
    """The symbols of functions the objects under tree define, mangled and demangled."""
    functions = []
    for obj in sorted(tree.rglob("*.obj")):
        for line in tool("nm", "--defined-only", str(obj)).splitlines():
            fields = line.split()
            if len(fields) == 3 and fields[1] in "Tt" and not fields[2].endswith(".cold"):
                functions.append(fields[2])
    return functions


def stand_in_problems(tree):
    functions = defined_functions(tree)
    if not functions:
        return ["no objects under %s" % tree]
    problems = []
    for name, function, dll in STAND_INS:
        expected = argument_bytes(function, dll)
        if expected is None:
            problems.append("lib%s.a has no stdcall %s" % (dll, function))
            continue
        symbols = [s for s in functions if re.search(r"\d%s[A-Z]" % name, s)]
        if not symbols:
            problems.append("%s, which stands in for %s, is not defined" % (name, function))
        for symbol in symbols:
            if not symbol.endswith("@%d" % expected):
                problems.append("%s (%s) stands in for %s, which is stdcall with %d argument "
                                "bytes (%s@%d)" % (name, symbol, function, expected, function,
                                                   expected))
    return problems


# A line of the linker's map inside an output section: an input section's name, alone or with
# its address, size and file; or what is placed at an address with a size (a file's section
# after a name on the line before, a LONG of the constructor list).
MAP_NAME = re.compile(r"^ (\.\S+)(?:\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s)?")
MAP_PLACED = re.compile(r"^\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+\S")
CODE_SECTION = re.compile(r"\.(text|init|fini|gnu\.linkonce\.t|glue_7)")


def placed_in_text(linker_map):
    """(address, size, is code) of what the map places in .text, in order."""
    placed, name, inside = [], None, False
    for line in linker_map.splitlines():
        if not line.startswith(" "):
            inside = line.split()[:1] == [".text"]
            continue
        if not inside:
            continue
        named = MAP_NAME.match(line)
        if named:
            name = named.group(1)
            if named.group(2) is None:
                continue  # the address and size come on the next line
            at = named.groups()[1:]
        else:
            bare = MAP_PLACED.match(line)
            if not bare:
                continue
            at = bare.groups()
        size = int(at[1], 16)
        if size:
            placed.append((int(at[0], 16), size, bool(name and CODE_SECTION.match(name))))
        name = None
    return placed


def code_ranges(exe, linker_map):
    """The [start, end) ranges of .text that hold code, from the linker's map: the runs of code
    sections between the data the linker places there too (the constructor and destructor
    lists, the exception tables), wherever a linker version puts those. None where the map is
    not that of exe."""
    placed = placed_in_text(linker_map)
    found = re.search(r"\.text\s+([0-9a-f]+)\s+([0-9a-f]+)", tool("objdump", "-h", str(exe)))
    size, address = (int(value, 16) for value in found.groups())
    if not placed or placed[-1][0] + placed[-1][1] != address + size:
        return None
    ranges, open_range = [], False
    for at, length, is_code in placed:
        if is_code and open_range:
            ranges[-1][1] = at + length
        elif is_code:
            ranges.append([at, at + length])
        open_range = is_code
    return ranges


def instruction_problems(exe, linker_map):
    ranges = code_ranges(exe, linker_map)
    if ranges is None:
        return ["the linker's map does not describe this executable's .text"]
    problems = []
    for start, end in ranges:
        listing = tool("objdump", "-d", "--no-show-raw-insn", "--start-address=0x%x" % start,
                       "--stop-address=0x%x" % end, str(exe))
        for line in listing.splitlines():
            fields = line.split("\t")
            if len(fields) < 2 or not fields[0].strip().endswith(":"):
                continue
            instruction = fields[1].strip()
            mnemonic = instruction.split(" ")[0] if instruction else ""
            if mnemonic in ("rep", "repz", "repnz", "lock") and " " in instruction:
                mnemonic = instruction.split()[1]
            if (mnemonic == "(bad)" or BEYOND_I686_REGISTERS.search(instruction)
                    or BEYOND_I686_MNEMONICS.match(mnemonic)):
                problems.append("beyond i686 at %s %s" % (fields[0].strip(), instruction))
    return problems[:20]


def main():
    exe, tree = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
    linker_map = (tree / "tarnwick.map").read_text()
    problems = (dll_problems(exe) + stand_in_problems(tree)
                + instruction_problems(exe, linker_map))
    for problem in problems:
        print("i686 tarnwick.exe: %s" % problem)
    if not problems:
        print("i686 tarnwick.exe: system DLLs only (%s), stdcall stand-ins, i686 instructions"
              % ", ".join(imported_dlls(exe)))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
