#!/usr/bin/env python3
"""The POSIX layer's files call one another one way only, and the Win32 stand-ins call nothing of
the console host but what console_host.h declares.

    layer_calls_test.py SOURCE_DIR ARCHIVE...

Reads the built archives with nm: an object that leaves a symbol undefined which another object
defines calls that object. A circle among the objects fails, named file by file; so does a call
from platform/posix/*.cpp into platform/posix/vt_host/ of a function that console_host.h does not
declare.
"""

import collections
import os
import re
import subprocess
import sys


NM_LINE = re.compile(r"^[^:]+:([^:]+):[0-9a-f]*\s+([A-Za-z])\s+(.*)$")


def symbols(archive, *options):
    """(object, kind, symbol) for each line of nm over archive, names demangled."""
    out = subprocess.run(["nm", "-A", "-C", *options, archive], capture_output=True, text=True,
                         check=True).stdout
    for line in out.splitlines():
        match = NM_LINE.match(line)
        if match:
            yield match.groups()


def calls(archives):
    """{object: {called object: {function names}}} across the archives."""
    defined = {}
    for archive in archives:
        for obj, kind, name in symbols(archive, "-g", "--defined-only"):
            if kind in "TDBRVW":
                defined[name] = obj
    graph = collections.defaultdict(lambda: collections.defaultdict(set))
    for archive in archives:
        for obj, _, name in symbols(archive, "-u"):
            if name in defined and defined[name] != obj:
                graph[obj][defined[name]].add(name.split("(")[0])
    return graph


def circles(graph):
    """The strongly connected parts of more than one object (Tarjan)."""
    index, low, stack, on_stack, found = {}, {}, [], set(), []

    def visit(node):
        index[node] = low[node] = len(index)
        stack.append(node)
        on_stack.add(node)
        for callee in graph.get(node, {}):
            if callee not in index:
                visit(callee)
                low[node] = min(low[node], low[callee])
            elif callee in on_stack:
                low[node] = min(low[node], index[callee])
        if low[node] == index[node]:
            part = []
            while True:
                member = stack.pop()
                on_stack.discard(member)
                part.append(member)
                if member == node:
                    break
            if len(part) > 1:
                found.append(sorted(part))

    for node in list(graph):
        if node not in index:
            visit(node)
    return found


def declared(header):
    with open(header) as text:
        return set(re.findall(r"^\w[\w\s\*]*?\b(\w+)\(", text.read(), re.M))


def main():
    source, archives = sys.argv[1], sys.argv[2:]
    posix = os.path.join(source, "platform", "posix")
    host = {name + ".o" for name in os.listdir(os.path.join(posix, "vt_host"))
            if name.endswith(".cpp")}
    stand_ins = {name + ".o" for name in os.listdir(posix) if name.endswith(".cpp")}
    allowed = declared(os.path.join(posix, "vt_host", "console_host.h"))
    graph = calls(archives)
    faults = ["these files call one another in a circle: %s" % ", ".join(part)
              for part in circles(graph)]
    for caller in sorted(stand_ins & set(graph)):
        for callee, names in sorted(graph[caller].items()):
            if callee in host and names - allowed:
                faults.append("%s calls %s of the console host, which console_host.h does not "
                              "declare" % (caller, ", ".join(sorted(names - allowed))))
    if not graph or not allowed:
        faults.append("nothing read: no calls between the objects, or no declaration in "
                      "console_host.h")
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
