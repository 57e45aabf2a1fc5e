"""A real xterm on an Xvfb display of its own, for the rows that need a terminal that does not
rewrap its lines on a resize (tmux and GNU screen do).

The xterm runs a shell script in a directory of its own; the script writes its terminal's name
(tty), runs the command, and then prints the word "after". The screen is read through xterm's
own print action, bound to a key that xdotool sends, with a printer command that writes the text
of the screen to a file; a resize is xdotool's, in character cells, and done once the terminal
has the new size. Waits are hang guards with generous deadlines.
"""

import fcntl
import os
import shlex
import shutil
import struct
import subprocess
import tempfile
import termios

from tmux_pane import DEADLINE, wait_for

TOOLS = ("Xvfb", "xterm", "xdotool")


def missing():
    """Why no xterm can be run here, or None."""
    absent = [name for name in TOOLS if shutil.which(name) is None]
    return "not installed: %s" % ", ".join(absent) if absent else None


def start_xvfb(screen):
    """An X server of its own, unix sockets only, on the display it picks; returns the process
    and the display's number. -noreset: a server resets when its last client leaves, and an
    xterm that connects while the look for its window (xdotool) has just left met that reset and
    could not open the display, on a busy machine."""
    read_end, write_end = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-nolisten", "tcp",
                               "-noreset", "-screen", "0", screen],
                              pass_fds=(write_end,), stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as display:
        return server, int(display.readline().strip())


class Xterm:
    def __init__(self, command, columns, rows=25):
        self.directory = tempfile.mkdtemp(prefix="tarnwick-xterm-")
        self.server, number = start_xvfb("2400x1400x24")
        self.display = ":%d" % number
        self.environment = dict(os.environ, DISPLAY=self.display)
        for name in ("TMUX", "STY"):  # the xterm is the terminal, not a multiplexer around us
            self.environment.pop(name, None)
        with open(self.path("run.sh"), "w") as out:
            out.write("tty > tty.tmp && mv tty.tmp tty\n%s\nprintf after\nexec sleep 3600\n"
                      % " ".join(shlex.quote(part) for part in command))
        self.title = "tarnwick-" + os.path.basename(self.directory)
        self.window = None
        self.xterm = None
        try:
            self.start_xterm(columns, rows)
        except BaseException:
            self.close()  # the X server would outlive the test, and hold its output open
            raise

    def start_xterm(self, columns, rows):
        self.xterm = subprocess.Popen(
            ["xterm", "-geometry", "%dx%d" % (columns, rows), "-title", self.title,
             "-xrm", "XTerm*allowSendEvents: true",
             "-xrm", "XTerm*printerCommand: cat > screen.tmp && mv screen.tmp screen",
             "-xrm", "XTerm*printAttributes: 0",
             "-xrm", "XTerm*VT100.translations: #override Ctrl<Key>F12: print()",
             "-e", "sh", "run.sh"], cwd=self.directory, env=self.environment,
            stderr=open(self.path("xterm.err"), "wb"))
        self.window = wait_for(self.not_shown, self.shown_window, DEADLINE)
        wait_for(lambda: "the script's tty", lambda: os.path.exists(self.path("tty")), DEADLINE)

    def shown_window(self):
        """The xterm's window, or None while there is none; an xterm that ended shows none."""
        window = self.find_window()
        if window is None and self.xterm.poll() is not None:
            raise AssertionError(self.not_shown())
        return window

    def not_shown(self):
        """What is known of an xterm whose window did not come."""
        status = self.xterm.poll()
        with open(self.path("xterm.err"), "rb") as errors:
            said = errors.read()[-400:]
        return "the xterm's window on %s (xterm %s, its errors: %r)" % (
            self.display, "running" if status is None else "ended with %d" % status, said)

    def path(self, name):
        return os.path.join(self.directory, name)

    def xdotool(self, *arguments):
        return subprocess.run(["xdotool"] + list(arguments), env=self.environment,
                              capture_output=True, text=True).stdout

    def find_window(self):
        found = self.xdotool("search", "--name", self.title).split()
        return found[0] if found else None

    def key(self, name):
        self.xdotool("key", "--window", self.window, name)

    def screen(self):
        """The rows of the screen as text, trailing blanks cut."""
        if os.path.exists(self.path("screen")):
            os.remove(self.path("screen"))
        self.key("ctrl+F12")
        wait_for(lambda: "the printed screen", lambda: os.path.exists(self.path("screen")),
                 DEADLINE)
        with open(self.path("screen"), errors="replace") as file:
            return [row.rstrip() for row in file.read().split("\n")]

    def wait_screen(self, predicate, what):
        state = {}

        def probe():
            state["rows"] = self.screen()
            return predicate(state["rows"]) and state["rows"]

        return wait_for(lambda: "%s; screen:\n%s" % (what, "\n".join(state.get("rows", []))),
                        probe, DEADLINE)

    def size(self):
        with open(self.path("tty")) as file:
            tty = file.read().strip()
        fd = os.open(tty, os.O_RDONLY | os.O_NOCTTY)
        try:
            return struct.unpack("HHHH", fcntl.ioctl(fd, termios.TIOCGWINSZ, bytes(8)))[:2]
        finally:
            os.close(fd)

    def resize(self, columns, rows=25):
        """Resizes the window in cells; returns once its terminal has the new size."""
        self.xdotool("windowsize", "--usehints", self.window, str(columns), str(rows))
        wait_for(lambda: "the terminal to be %dx%d" % (columns, rows),
                 lambda: self.size() == (rows, columns), DEADLINE)

    def close(self):
        for process in (self.xterm, self.server):
            if process is not None:
                process.terminate()
                process.wait()
        shutil.rmtree(self.directory, ignore_errors=True)
