"""Checks the unpacked Windows package: both executables carry a version resource with the
project's version, and the text files have CR LF line ends only and titles underlined to their
length.

    python3 scripts/check_windows_package.py <unpacked package folder> <version>
"""
import pathlib
import struct
import sys

FIXED_INFO_SIGNATURE = 0xFEEF04BD


def utf16(text):
    return text.encode("utf-16-le")


def version_resource(exe):
    """The fixed file version (major, minor) and the string table entries of the resource."""
    data = exe.read_bytes()
    start = data.find(utf16("VS_VERSION_INFO"))
    if start < 0:
        return None, {}
    signature = data.find(struct.pack("<I", FIXED_INFO_SIGNATURE), start)
    file_ms = struct.unpack_from("<I", data, signature + 8)[0]
    strings = {}
    for key in ("FileVersion", "ProductVersion", "ProductName", "LegalCopyright"):
        at = data.find(utf16(key) + b"\0\0", start)
        if at < 0:
            continue
        at += len(utf16(key)) + 2
        at += (-at) % 4  # each value starts on a 32-bit boundary
        end = at
        while data[end:end + 2] != b"\0\0":
            end += 2
        strings[key] = data[at:end].decode("utf-16-le")
    return (file_ms >> 16, file_ms & 0xFFFF), strings


def check(folder, version):
    problems = []
    major, minor = (int(part) for part in version.split("."))
    for arch in ("i686", "x86_64"):
        exe = folder / arch / "tarnwick.exe"
        if not exe.is_file():
            problems.append(f"{exe.name} for {arch} is missing")
            continue
        fixed, strings = version_resource(exe)
        if fixed != (major, minor):
            problems.append(f"{arch}: fixed file version {fixed}, expected {(major, minor)}")
        for key in ("FileVersion", "ProductVersion"):
            if strings.get(key) != version:
                problems.append(f"{arch}: {key} is {strings.get(key)!r}, expected {version!r}")
        if strings.get("ProductName") != "Tarnwick":
            problems.append(f"{arch}: ProductName is {strings.get('ProductName')!r}")
        if "Tarnwick Team" not in strings.get("LegalCopyright", ""):
            problems.append(f"{arch}: LegalCopyright is {strings.get('LegalCopyright')!r}")
    for name in ("README.txt", "LICENSE.txt"):
        path = folder / name
        if not path.is_file():
            problems.append(f"{name} is missing")
            continue
        text = path.read_bytes()
        if not text.endswith(b"\r\n") or text.count(b"\n") != text.count(b"\r\n"):
            problems.append(f"{name}: not every line ends in CR LF")
        problems += [f"{name}: {problem}" for problem in underline_problems(text)]
    return problems


def underline_problems(text):
    """Every line of = or - alone underlines the line above it, to that line's length."""
    lines = text.decode("utf-8").replace("\r\n", "\n").split("\n")
    problems = []
    for number, (above, line) in enumerate(zip(lines, lines[1:]), start=2):
        if line and set(line) <= set("=-") and len(set(line)) == 1 and len(line) != len(above):
            problems.append(f"line {number}: an underline of {len(line)} under a title of "
                            f"{len(above)} characters")
    return problems


def main():
    problems = check(pathlib.Path(sys.argv[1]), sys.argv[2])
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
