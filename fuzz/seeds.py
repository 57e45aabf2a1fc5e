#!/usr/bin/env python3
"""Writes the seed corpus of each fuzz target into fuzz/corpus/<target>/.

The seeds are committed; this script says how each was made. Two targets read their input
through libFuzzer's FuzzedDataProvider, which takes numbers from the end of the input (one byte
each for the small ranges used here) and strings from the front (a backslash followed by any
other byte ends a string; two backslashes stand for one). Provider() lays an input out that way.
"""

import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


class Provider:
    """Builds an input for FuzzedDataProvider: strings in reading order, numbers likewise."""

    def __init__(self):
        self.front = b""
        self.back = []

    def string(self, text):
        self.front += text.replace(b"\\", b"\\\\") + b"\\E"
        return self

    def number(self, value, low, high):
        """A number of a range of up to 256 values takes one byte, of up to 65536 two."""
        assert low <= value <= high and high - low < 65536
        if high - low > 255:
            self.back.append((value - low) >> 8)
        self.back.append((value - low) & 255)
        return self

    def bytes(self):
        return self.front + bytes(reversed(self.back))


def arguments():
    vectors = [
        ["127.0.0.1", "80"],
        ["-e", "::1", "25", "/CRLF", "/nb", "-Q"],
        ["/?"], ["-?"], ["//HELP"], ["//h"], ["/H"], ["-h", "host"],
        [chr(ord("a") + i) for i in range(12)],
        ["host", " +80"], ["host", "-80"], ["host", "65536"], ["host", "0x50"],
        ["host", "80abc"], ["", "-", "/", "--"], ["/Crlf", "/e", "x", "/q"],
    ]
    return [b"\0".join(a.encode() for a in vector) for vector in vectors]


def key_stream(pieces):
    """pieces: bytes sent at once, or None for a pause, or 'report' for a cursor query."""
    data, timing = b"", 0
    for piece in pieces:
        if piece is None:
            timing |= 0x80
        elif piece == "report":
            timing |= 0x40
        else:
            for byte in piece:
                data += bytes([timing, byte])
                timing = 0
    return data


def keys():
    streams = [
        [b"\x1b[A\x1b[B\x1b[C\x1b[D\x1bOA\x1bOH\x1bOF"],
        [b"\x1b[1~\x1b[2~\x1b[3~\x1b[4~\x1b[5~\x1b[6~\x1b[7~\x1b[8~"],
        [b"\x1bOP\x1bOQ\x1b[11~\x1b[15~\x1b[21~\x1b[23~\x1b[24~\x1b[[A\x1b[[E"],
        [b"\x1b[1;5A\x1bO5A\x1b[15;2~"],
        [b"\x1b", None, b"q\x1b\x1bx\x1b\x7f\x1b\x00"],
        ["report", b"a\x1b[12;40Rb\x1b[1;5R"],
        [b"\x1b[", None, b"A\x1bO", None, b"P\x1b[1;", None, b"5A"],
        [b"\x1b[?1;2c\x1b[200~\x1b[1 q\x1b[99~\x1b[1\r\xe0\xe9\x00"],
    ]
    return [key_stream(stream) for stream in streams]


def highlighter(keywords, lines, count=None, attributes=(11, 0, 14)):
    """lines: (control, text); control bit 0 resets first, bit 1 marks the end, bit 2 null."""
    p = Provider().number(len(keywords) if count is None else count, -1, 6)
    for attribute in attributes:
        p.number(attribute, 0, 255)
    for keyword in keywords:
        p.string(keyword)
    for control, text in lines:
        p.number(control, 0, 255).string(text)
    return p.bytes()


def highlighted():
    return [
        highlighter([], [(0, b'x = "a\\"b" /* c'), (0, b"d */ y = 1")]),
        highlighter([b"if", b"#define", b"&&"], [(0, b"if (a && b_c) define.x define")]),
        highlighter([b"if"], [(2, b"/*/ 0x1F 12if _1 a.5"), (0, b"${a b}c $x}")]),
        highlighter([], [(0, b"/* a"), (0, b"b # c */ d"), (0, b"e */ f")]),
        highlighter([], [(0, b'"a\\'), (4, b""), (0, b'" x "\r\n" # y\r\nz')]),
        highlighter([], [(0, b"$a/*x*/b.c + 2"), (1, b'\\""x'), (3, b"a#b \"#\" c")]),
        highlighter([b"#", b"", b"|"], [(0, b"a || #x | y")], count=3),
    ]


def text_routines():
    p = Provider()
    # CopyText, AppendText, CharPosition, TrimTrailing, GrowText, FreeTextList in turn.
    p.number(0, 0, 5).string(b"Unknown").number(80, -3, 80).number(0, 0, 2)
    p.number(0, 0, 5).string(b"truncated").number(4, -3, 80).number(0, 0, 2)
    p.number(1, 0, 5).string(b"abc").string(b"defgh").number(3, -3, 80).number(0, 0, 1)
    p.number(2, 0, 5).string(b"a+b").number(ord("+"), -128, 127)
    p.number(3, 0, 5).string(b"message.\r\n").string(b"\r\n.").number(0, 0, 1)
    p.number(4, 0, 5).number(1, 0, 7).string(b"first\0hidden").number(0, -2, 70)
    p.number(4, 0, 5).number(1, 0, 7).string(b"second").number(3, -2, 70)
    p.number(5, 0, 5).number(3, 0, 8).number(3, -2, 3).number(1, 0, 7)
    p.number(0, 0, 1).string(b"one").number(1, 0, 1).number(0, 0, 1).string(b"three")
    return [p.bytes()]


def text_mode_chunks():
    """Texts cut into chunks (of at most 1024 bytes) as the standard output stream passes them."""
    lines = b"".join(bytes(range(65, 65 + 64)) + b"\n" for _ in range(20))
    cuts = [
        (lines, [100, 64, 80, 0, 1024, 1]),
        (b"\n" * 300, [81, 79, 140]),
        (b"220 ready\r\n\0\r\r\n\xff" * 40, [17, 128, 255, 129]),
        (b"x" * 500 + b"\n", [501]),
    ]
    seeds = []
    for text, lengths in cuts:
        p = Provider()
        p.front = text  # the chunks' bytes are taken as they are, not as strings
        for length in lengths:
            p.number(length, 0, 1024)
        seeds.append(p.bytes())
    return seeds


# ---- The cursor model against libvterm ----------------------------------------------------------
# Operations of cursor_model_fuzz.cpp, in its order.
(SERVICE_TEXT, PROGRAM_TEXT, RENDITION, MOVE, ERASE, FILL, TITLE, CURSOR_QUERY, RESIZE,
 RESTORE_RENDITION, FINISH_TEXT) = range(11)
GOLDEN = os.path.join(os.path.dirname(HERE), "tests", "e2e", "golden")
CONTROLS = {"CR": b"\r", "LF": b"\n", "BS": b"\b", "TAB": b"\t", "BEL": b"\a"}


def sgr_attribute(parameters):
    """The console attribute whose rendition is ESC[<parameters>m (the inverse of sgr.cpp)."""
    foreground, background = 7, 0
    for number in (int(p) for p in parameters.split(";") if p):
        bright = 8 if number >= 90 else 0
        colour = number % 10
        windows = (colour & 2) | ((colour & 1) << 2) | ((colour & 4) >> 2)
        if 30 <= number % 60 <= 37:
            foreground = bright | windows
        elif 40 <= number % 60 <= 47:
            background = bright | windows
    return foreground | background << 4


def golden_operations(name):
    """The operations that send what a golden file shows, as (operation, arguments)."""
    operations = []
    with open(os.path.join(GOLDEN, name), encoding="utf-8") as file:
        for line in file.read().splitlines():
            if line.startswith("#"):
                continue
            if line.startswith('"') or line.startswith('" " x'):
                text = " " * int(line[5:]) if line.startswith('" " x') else line[1:-1]
                text = text.replace('\\"', '"').encode().decode("unicode_escape").encode("latin-1")
                operations.append((SERVICE_TEXT, text))
            elif line.split()[0] in CONTROLS:
                operations.append((SERVICE_TEXT, b"".join(CONTROLS[c] for c in line.split())))
            elif line.endswith("m"):
                operations.append((RENDITION, sgr_attribute(line[5:-1])))
            elif line == "ESC[6n":
                operations.append((CURSOR_QUERY, None))
            elif line.startswith("ESC]2;"):
                operations.append((TITLE, line[6:-4].encode()))
            elif line.endswith("H") and ";" in line:
                row, column = line[4:-1].split(";")
                operations.append((MOVE, (int(column) - 1, int(row) - 1)))
            elif line == "ESC[2J":
                operations.append((ERASE, 7))
    return operations


def cursor_model_input(utf8, operations):
    p = Provider().number(1 if utf8 else 0, 0, 255)
    for operation, argument in operations:
        p.number(operation, 0, FINISH_TEXT)
        if operation in (SERVICE_TEXT, PROGRAM_TEXT, TITLE):
            p.string(argument)
        elif operation == RENDITION:
            p.number(argument, 0, 255)
        elif operation == MOVE:
            p.number(argument[0], 0, 255).number(argument[1], 0, 255)
        elif operation == ERASE:
            p.number(argument, 0, 255)
        elif operation == RESIZE:
            p.number(argument[0], 1, 255).number(argument[1], 1, 100)
        elif operation == FILL:
            column, row, count, character, current, attribute = argument
            p.number(column, 0, 255).number(row, 0, 255).number(count, 0, 2048)
            p.number(character, 0x20, 0x7E).number(current, 0, 255).number(attribute, 0, 255)
    return p.bytes()


def cursor_model():
    """The help's screens and the other golden streams as the layer sends them, on a UTF-8
    terminal and on another; then a fill ending at a row's end, a wrap at the bottom right, a
    resize and text up to the last column with a query; then a window grown taller, and one
    and two columns wide with wide characters; then one column wide with CRs."""
    seeds = []
    for name in ("help.txt", "clear_and_fill.txt", "service_controls.txt"):
        for utf8 in (True, False):
            seeds.append(cursor_model_input(utf8, golden_operations(name)))
    edges = [(CURSOR_QUERY, None), (FILL, (70, 3, 10, ord("-"), 7, 0x4E)),
             (SERVICE_TEXT, b"x"), (MOVE, (0, 24)), (SERVICE_TEXT, b"y" * 81),
             (RESIZE, (40, 10)), (CURSOR_QUERY, None), (MOVE, (35, 9)),
             (PROGRAM_TEXT, b"abcde\nz\b\t\xc2"), (FINISH_TEXT, None), (CURSOR_QUERY, None),
             (RESTORE_RENDITION, None), (TITLE, b"t\x9c")]
    seeds.append(cursor_model_input(True, edges))
    # A window grown to more rows than it ever had, then a fill and text on the new rows: an
    # emulator that kept its old rows' line attributes only would make them double width.
    grown = [(RESIZE, (123, 16)), (RESIZE, (33, 85)), (CURSOR_QUERY, None),
             (FILL, (20, 26, 62, ord("*"), 7, 0x2A)), (MOVE, (0, 54)), (SERVICE_TEXT, b"z" * 70)]
    seeds.append(cursor_model_input(True, grown))
    # A wide character in a window of one column; one that fills a row's end, then a query.
    seeds.append(cursor_model_input(True, [(RESIZE, (1, 1)), (SERVICE_TEXT, "x\u663a".encode())]))
    seeds.append(cursor_model_input(True, [(RESIZE, (2, 9)), (SERVICE_TEXT, "x\u663a".encode()),
                                           (CURSOR_QUERY, None), (SERVICE_TEXT, b" ")]))
    # A window of one column, where every cell is the last: a move and text there leave a wrap
    # pending or not; the query's answer places the cursor, and a CR ends the wrap.
    seeds.append(cursor_model_input(False, [(RESIZE, (1, 30)), (MOVE, (0, 3)), (CURSOR_QUERY, None),
                                            (SERVICE_TEXT, b"abc"), (CURSOR_QUERY, None),
                                            (SERVICE_TEXT, b"\rd\re"), (MOVE, (0, 7)),
                                            (SERVICE_TEXT, b"\rf")]))
    return seeds


def corpus():
    """Every target's seeds: {target: [input, ...]}."""
    return {"argument_scan": arguments(), "key_decoder": keys(), "highlighter": highlighted(),
            "text": text_routines(), "text_mode": text_mode_chunks(),
            "cursor_model": cursor_model()}


def seed_files(inputs):
    return {"seed-%02d" % number: data for number, data in enumerate(inputs)}


def write(target, inputs):
    directory = os.path.join(HERE, "corpus", target)
    os.makedirs(directory, exist_ok=True)
    for old in os.listdir(directory):
        os.remove(os.path.join(directory, old))
    for name, data in seed_files(inputs).items():
        with open(os.path.join(directory, name), "wb") as file:
            file.write(data)


def stale(target, inputs):
    """The names of target's committed seeds that differ from what this script makes, or are
    missing, or are left over."""
    directory = os.path.join(HERE, "corpus", target)
    present = set(os.listdir(directory)) if os.path.isdir(directory) else set()
    wanted = seed_files(inputs)
    names = []
    for name in sorted(present | set(wanted)):
        path = os.path.join(directory, name)
        if name not in wanted or name not in present:
            names.append(name)
        else:
            with open(path, "rb") as file:
                if file.read() != wanted[name]:
                    names.append(name)
    return names


def main():
    """Writes the corpus; with --check, writes nothing and fails when the committed seeds are not
    what this script makes (the golden files they are made from have changed since)."""
    if sys.argv[1:] == ["--check"]:
        differing = ["%s/%s" % (target, name) for target, inputs in corpus().items()
                     for name in stale(target, inputs)]
        for name in differing:
            print("fuzz/corpus/%s differs from what fuzz/seeds.py makes" % name)
        if differing:
            print("run `python3 fuzz/seeds.py` and commit the corpus")
        return 1 if differing else 0
    if sys.argv[1:]:
        print("usage: seeds.py [--check]")
        return 2
    for target, inputs in corpus().items():
        write(target, inputs)
    return 0


if __name__ == "__main__":
    sys.exit(main())
