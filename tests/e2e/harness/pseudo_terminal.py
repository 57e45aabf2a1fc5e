"""Pseudo-terminals for the tests: a command on the slave side of one, which is its controlling
terminal and all three standard handles, while the test (or the link relay) holds the master,
reads what the command writes and types its keys.

Waits are hang guards with generous deadlines, not timings under test: a wait ends as soon as
its state is there, and only a hang reaches the deadline, which then says what was waited for.
"""

import fcntl
import os
import select
import signal
import struct
import subprocess
import termios
import time

from suite_runner import guard_deadline

DEADLINE = 60.0  # seconds for a state or an end to come about; only a hang reaches it
QUERY = b"\x1b[6n"


def set_size(fd, rows, columns):
    """Gives the terminal of fd a size; 0 rows and 0 columns is a terminal that knows none."""
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", rows, columns, 0, 0))


class PseudoTerminal:
    """command on the slave side of a rows x columns pseudo-terminal.

    environment: the command's whole environment (None: this process's). raw_output: output
    post-processing off (no ONLCR), so that what is read is exactly what the command wrote.
    answer: the bytes typed back at once for each cursor query ESC[6n read (None: no answer).
    ignore_hangup: the command starts with SIGHUP ignored, as under nohup. keep_slave: the test
    keeps the slave side open, to read its modes after the run or to write a mark behind the
    command's last byte; without it, reading the master fails once the command and all it
    started have ended, as for a terminal emulator."""

    def __init__(self, command, rows=25, columns=80, environment=None, raw_output=False,
                 answer=None, ignore_hangup=False, keep_slave=True):
        self.master, slave = os.openpty()
        set_size(self.master, rows, columns)
        if raw_output:
            modes = termios.tcgetattr(slave)
            modes[1] &= ~termios.OPOST
            termios.tcsetattr(slave, termios.TCSANOW, modes)
        self.modes_before = termios.tcgetattr(slave)
        self.answer = answer
        self.answered = 0
        self.output = b""

        def become_controlling_terminal():
            # Runs in the child after setsid(): the slave (its standard input) becomes the
            # controlling terminal of the new session, /dev/tty included.
            fcntl.ioctl(0, termios.TIOCSCTTY, 0)
            if ignore_hangup:
                signal.signal(signal.SIGHUP, signal.SIG_IGN)

        self.process = subprocess.Popen(command, stdin=slave, stdout=slave, stderr=slave,
                                        env=environment, start_new_session=True,
                                        preexec_fn=become_controlling_terminal)
        if keep_slave:
            self.slave = slave
        else:
            os.close(slave)
            self.slave = None

    def read_some(self, timeout):
        """Reads what has come within timeout, and answers the cursor queries that came with it.
        Returns the bytes read: empty when none came, or when the terminal has hung up."""
        readable, _, _ = select.select([self.master], [], [], timeout)
        if not readable:
            return b""
        try:
            data = os.read(self.master, 65536)
        except OSError:
            return b""  # the slave side has hung up
        self.output += data
        queries = self.output.count(QUERY)
        while self.answer is not None and self.answered < queries:
            os.write(self.master, self.answer)
            self.answered += 1
        return data

    def read_until(self, text, start=0, deadline=DEADLINE):
        """The end of text's first appearance in the output from start on, once it is there."""
        end = time.monotonic() + guard_deadline(deadline)
        while True:
            at = self.output.find(text, start)
            if at >= 0:
                return at + len(text)
            if time.monotonic() > end:
                raise AssertionError("gave up waiting for %r; the command wrote, last:\n%r"
                                     % (text, self.output[-600:]))
            self.read_some(0.05)

    def type(self, keys):
        os.write(self.master, keys)

    def hang_up(self):
        os.close(self.master)
        self.master = None

    def wait(self, deadline=DEADLINE):
        """The exit status (negative for a signal), reading on meanwhile so that no write of the
        command blocks; a command that does not end is killed and the wait fails."""
        end = time.monotonic() + guard_deadline(deadline)
        while self.process.poll() is None:
            if time.monotonic() > end:
                self.process.kill()
                self.process.wait()
                raise AssertionError("gave up waiting for the command to end; it wrote, last:\n"
                                     "%r" % self.output[-600:])
            if self.master is not None:
                self.read_some(0.05)
            else:
                time.sleep(0.05)
        if self.master is not None:
            self.read_some(0)
        return self.process.returncode

    def finish(self, mark):
        """The exit status, once the command has ended and everything it wrote has been read,
        which is then the output. The terminal's output queue keeps order, so mark, written into
        it after the end, arrives after the command's last byte."""
        status = self.wait()
        os.write(self.slave, mark)
        at = self.read_until(mark)
        if at != len(self.output):
            raise AssertionError("bytes after the end: %r" % self.output[at:])
        self.output = self.output[:at - len(mark)]
        return status

    def modes_after(self):
        return termios.tcgetattr(self.slave)

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        for fd in (self.master, self.slave):
            if fd is not None:
                os.close(fd)
        self.master = self.slave = None
