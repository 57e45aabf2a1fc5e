"""Loopback services for the end-to-end probe tests.

Every socket here is bound to 127.0.0.1 or ::1 on a port the system picks and serves at most
one connection. A service gives up after TIMEOUT seconds without a client, or IDLE_TIMEOUT
seconds of silence on its connection, so no test hangs on a tool that never comes or finishes.
"""

import contextlib
import errno
import os
import socket
import struct
import threading
import time

TIMEOUT = 60.0
IDLE_TIMEOUT = 30.0
WAIT_DEADLINE = 60.0  # seconds for a client to reach a state; only a hang reaches it
LOOPBACK_HOSTS = ("127.0.0.1", "::1")


def bound_socket(host, port=0):
    """A TCP socket bound to a loopback address, not yet listening."""
    if host not in LOOPBACK_HOSTS:
        raise ValueError("only loopback addresses are served: %r" % (host,))
    family = socket.AF_INET6 if ":" in host else socket.AF_INET
    sock = socket.socket(family, socket.SOCK_STREAM)
    if family == socket.AF_INET6:
        sock.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
    try:
        sock.bind((host, port))
    except OSError:
        sock.close()
        raise
    return sock


def port_of(sock):
    return sock.getsockname()[1]


@contextlib.contextmanager
def refused_port(host, port=0):
    """A port on host that refuses every connection for as long as the block runs.

    The socket stays bound without listening, so no other program can start listening there
    meanwhile and a connect is answered with a reset.
    """
    sock = bound_socket(host, port)
    try:
        yield port_of(sock)
    finally:
        sock.close()


def same_port_on_both(attempts=20):
    """Two bound sockets, on 127.0.0.1 and ::1, that share one port number."""
    for _ in range(attempts):
        v4 = bound_socket("127.0.0.1")
        try:
            return v4, bound_socket("::1", port_of(v4))
        except OSError as error:
            v4.close()
            if error.errno != errno.EADDRINUSE:
                raise
    raise OSError(errno.EADDRINUSE, "no port free on both loopback addresses")


class Service:
    """Listens on a bound socket and hands the first connection to handler(conn) in a thread.

    Use as a context manager; on leaving, the thread is stopped and joined, and an exception
    raised by the handler is raised again in the test. `accepted` counts connections taken and
    `received` holds what the handler read from the client, when it reads.
    """

    def __init__(self, sock, handler):
        self.sock = sock
        self.handler = handler
        self.accepted = 0
        self.received = b""
        self.error = None
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._serve, daemon=True)

    @classmethod
    def on(cls, host, handler):
        return cls(bound_socket(host), handler)

    @property
    def port(self):
        return port_of(self.sock)

    def __enter__(self):
        self.sock.listen(8)
        self.sock.settimeout(0.05)
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._stop.set()
        self._thread.join(TIMEOUT + 5)
        self.sock.close()
        if self._thread.is_alive():
            raise AssertionError("the loopback service did not stop")
        if self.error is not None and exc[0] is None:
            raise self.error
        return False

    def _serve(self):
        deadline = time.monotonic() + TIMEOUT
        try:
            while not self._stop.is_set() and time.monotonic() < deadline:
                try:
                    conn, _ = self.sock.accept()
                except socket.timeout:
                    continue
                self.accepted += 1
                with conn:
                    conn.settimeout(IDLE_TIMEOUT)
                    self.handler(self, conn)
                return
        except BaseException as error:  # handed to the test thread in __exit__
            self.error = error

    def stopping(self):
        """Whether the test has left the service's block."""
        return self._stop.is_set()

    def wait_stopping(self, timeout):
        """Returns when the test leaves the service's block, or after timeout seconds."""
        self._stop.wait(timeout)

    def read_to_end(self, conn):
        """Reads until the client shuts down its sending side; keeps what came in `received`."""
        while True:
            data = conn.recv(65536)
            if not data:
                return
            self.received += data


# ---- Handlers ---------------------------------------------------------------------------------


def close_at_once(service, conn):
    pass


def send_then_close(data):
    """Sends data (in pieces of the given sizes when data is a list) and closes."""
    pieces = data if isinstance(data, list) else [data]

    def handler(service, conn):
        for piece in pieces:
            conn.sendall(piece)

    return handler


def greet_after_shutdown(data):
    """Waits until the client has shut down its sending side, then sends data and closes."""

    def handler(service, conn):
        service.read_to_end(conn)
        conn.sendall(data)

    return handler


def chunks_one_read_each(chunks):
    """Sends each chunk only when the client has read everything before it, then closes.

    Waiting for the client's shutdown first means the client is in its receive loop when the
    first chunk leaves.
    """

    def handler(service, conn):
        service.read_to_end(conn)
        for chunk in chunks:
            conn.sendall(chunk)
            wait_until_read(conn)

    return handler


def reset_after_shutdown(data=b""):
    """Waits for the client's shutdown, sends data and waits until it is read, then resets."""

    def handler(service, conn):
        service.read_to_end(conn)
        if data:
            conn.sendall(data)
            wait_until_read(conn)
        conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))

    return handler


# ---- Watching the client ------------------------------------------------------------------------


def _socket_rows():
    """The kernel's table rows of the TCP sockets, each as (local port, remote port, fields)."""
    tables_read = 0
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(table) as lines:
                rows = lines.read().splitlines()[1:]
        except OSError:
            continue
        tables_read += 1
        for row in rows:
            fields = row.split()
            local = int(fields[1].rsplit(":", 1)[1], 16)
            remote = int(fields[2].rsplit(":", 1)[1], 16)
            yield local, remote, fields
    if not tables_read:
        raise AssertionError("the kernel's socket tables (/proc/net/tcp, tcp6) cannot be read")


def _socket_row(local_port, remote_port):
    """The kernel's table row of the loopback TCP socket with these ports, split, or None."""
    for local, remote, fields in _socket_rows():
        if (local, remote) == (local_port, remote_port):
            return fields
    return None


def _socket_queues(local_port, remote_port):
    """(send queue, receive queue) of the loopback TCP socket with these ports, or None."""
    fields = _socket_row(local_port, remote_port)
    if fields is None:
        return None
    send_queue, receive_queue = (int(n, 16) for n in fields[4].split(":"))
    return send_queue, receive_queue


def held_for_client(service_port):
    """The bytes on their way from the service on service_port to its one client: those in the
    client's receive queue and those in the service's send queue (0 before it connected)."""
    for local, remote, _ in _socket_rows():
        if remote == service_port:
            client, service = _socket_queues(local, remote), _socket_queues(remote, local)
            return (client[1] if client else 0) + (service[0] if service else 0)
    return 0


def socket_holders(local_port, remote_port):
    """The ids of the processes that hold the loopback TCP socket with these ports, Wine's
    server left out (it holds every socket of a Windows program, but receives on none)."""
    fields = _socket_row(local_port, remote_port)
    if fields is None:
        return []
    target = "socket:[%s]" % fields[9]
    holders = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            descriptors = os.listdir("/proc/%s/fd" % entry)
            with open("/proc/%s/comm" % entry) as comm:
                name = comm.read().strip()
        except OSError:
            continue
        for descriptor in descriptors:
            with contextlib.suppress(OSError):
                if os.readlink("/proc/%s/fd/%s" % (entry, descriptor)) == target:
                    if name != "wineserver":
                        holders.append(int(entry))
                    break
    return holders


def asleep(pid):
    """Whether no thread of the process runs or waits to run: each sleeps, is stopped or has
    ended (as has a process that is gone)."""
    try:
        tasks = os.listdir("/proc/%d/task" % pid)
    except OSError:
        return True
    for task in tasks:
        try:
            with open("/proc/%d/task/%s/stat" % (pid, task)) as stat:
                text = stat.read()
        except OSError:
            continue
        if text[text.rindex(")") + 2] not in "SZTtXI":
            return False
    return True


def wait_asleep(pids, what, timeout=WAIT_DEADLINE):
    """Returns once every process in pids is asleep (see asleep())."""
    deadline = time.monotonic() + timeout
    while not all(asleep(pid) for pid in pids):
        if time.monotonic() > deadline:
            raise AssertionError("%s never slept" % what)
        time.sleep(0.002)


def wait_until_read(conn, timeout=IDLE_TIMEOUT):
    """Returns once the client has taken all data sent on conn out of its socket and its receive
    call has returned, so that what is sent next comes in a receive of its own.

    Both ends are on this machine, so the kernel's socket table shows the client's receive
    queue. The call that emptied it returns without sleeping once it has copied the data, so the
    client's return is seen when every process that holds the client's socket sleeps again. A
    connection that has left the table (the client reset it, or closed its end unread) has no
    receive left to wait for.
    """
    mine, peer = port_of(conn), conn.getpeername()[1]
    deadline = time.monotonic() + timeout
    while True:
        ours, theirs = _socket_queues(mine, peer), _socket_queues(peer, mine)
        if ours is None or theirs is None:
            return
        if ours[0] == 0 and theirs[1] == 0:
            break
        if time.monotonic() > deadline:
            raise AssertionError("the client did not read the data sent to it")
        time.sleep(0.002)
    wait_asleep(socket_holders(peer, mine), "the client after its receive")


# ---- Hostile services ---------------------------------------------------------------------------


def sends_leave_whole(handler):
    """The same handler with every send leaving at once and in one piece: Nagle's algorithm off,
    and a send buffer with room for a whole receive's worth, so that no send is cut where the
    buffer runs full."""

    def wrapped(service, conn):
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        conn.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 1 << 20)
        handler(service, conn)

    return wrapped


def send_repeated(block, count, before_each=None, after_all=None):
    """Sends block count times and closes; nothing bigger than block is ever held in memory.

    before_each(i), when given, runs before the i-th block is sent, to pace the service by
    something the test does meanwhile; after_all(conn) runs after the last block, before the
    close.
    """

    def handler(service, conn):
        for index in range(count):
            if before_each is not None:
                before_each(index)
            conn.sendall(block)
        if after_all is not None:
            after_all(conn)

    return handler


def trickle(data, interval):
    """Sends data one byte at a time, each as a segment of its own, pausing interval seconds
    between bytes, then closes."""

    def handler(service, conn):
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        for index in range(len(data)):
            if index > 0:
                time.sleep(interval)
            conn.sendall(data[index:index + 1])

    return handler


def reset_after_sending(data):
    """Waits for the client's shutdown, sends data and resets the connection at once, whether or
    not the client has read the data yet."""

    def handler(service, conn):
        service.read_to_end(conn)
        conn.sendall(data)
        conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))

    return handler


def greet_then_hold(greeting, greeted=None):
    """Takes the client's shutdown, sends greeting and, once the client has read it (and its
    receive call has returned), sets greeted, an Event, and holds the line until the service is
    stopped (at most TIMEOUT seconds)."""

    def handler(service, conn):
        service.read_to_end(conn)
        conn.sendall(greeting)
        wait_until_read(conn)
        if greeted is not None:
            greeted.set()
        service.wait_stopping(TIMEOUT)

    return handler


def hold_open(shut_down=None):
    """Takes the client's shutdown, then sends nothing and keeps the connection open until the
    service is stopped (at most TIMEOUT seconds). shut_down, an Event, is set once the client has
    shut down its sending side, so the client is in its receive loop from then on."""

    def handler(service, conn):
        service.read_to_end(conn)
        if shut_down is not None:
            shut_down.set()
        service.wait_stopping(TIMEOUT)

    return handler
