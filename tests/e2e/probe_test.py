#!/usr/bin/env python3
"""End-to-end tests of the probe: the real tool against services on 127.0.0.1 and ::1.

The same cases drive any build; the command that starts the tool is the parameter:

    python3 tests/e2e/probe_test.py --tool build/h2/tarnwick
    python3 tests/e2e/probe_test.py --tool "wine build/win64/tarnwick.exe"

or TARNWICK_TOOL in the environment. Messages begin with the program path as the tool received
it: the path given for a native build, the Windows path under Wine (asked of winepath);
--program-path or TARNWICK_PROGRAM_PATH overrides it. Every case checks the exact bytes on
standard output, which is in text mode (each LF written goes out as CR LF), and the exit code.
Extra arguments select tests by name.
"""

import os
import random
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "harness"))

from loopback import (  # noqa: E402
    LOOPBACK_HOSTS,
    Service,
    bound_socket,
    chunks_one_read_each,
    close_at_once,
    greet_after_shutdown,
    port_of,
    refused_port,
    reset_after_shutdown,
    same_port_on_both,
    send_then_close,
)
from probe_tool import (  # noqa: E402
    RUN_TIMEOUT,
    ProbeCase,
    check_start,
    payload,
    text_mode,
)
from suite_runner import main  # noqa: E402

HELP_HINT = b": use Tarnwick /? for help\r\n"


def setUpModule():
    check_start()


class ArgumentOutcomes(ProbeCase):
    def test_without_a_host(self):
        message = b"Error: Invalid arguments " + HELP_HINT + b"\r\r\n"
        self.assertBannerThen(self.probe([]), message, 2)
        for switches, stdout in [(["/NB"], message), (["/Q"], b""), (["/nb", "/q"], b"")]:
            with self.subTest(switches=switches):
                self.assertOutcome(self.probe(switches), stdout, 2)

    def test_eleventh_positional_ends_the_scan(self):
        # Printed even when quiet, before the banner; the 12th argument is never looked at.
        eleven = ["127.0.0.1", "80"] + ["p%d" % i for i in range(9)]
        for args in [eleven, ["/Q"] + eleven, eleven + ["/Q"], eleven + ["/?"]]:
            with self.subTest(args=args):
                self.assertOutcome(self.probe(args), b"Too many parameters " + HELP_HINT, 3)

    def test_port_outside_range(self):
        message = b"Error: Port should be between 1 and 65535\r\r\n"
        for port in ["0", "65536", "70000", "smtp"]:
            with self.subTest(port=port):
                self.assertOutcome(self.probe(["/NB", "127.0.0.1", port]), message, 1)
        self.assertOutcome(self.probe(["/Q", "127.0.0.1", "0"]), b"", 1)

    def test_ignored_switches_and_extra_positionals(self):
        # -80 becomes the switch /80, which nothing knows; positionals 3 to 10 are ignored.
        rows = [
            lambda port: ["127.0.0.1", "-80", "/X", port, "/DEBUG", "/NB"],
            lambda port: ["/NB", "127.0.0.1", port] + ["p%d" % i for i in range(8)],
        ]
        for row in rows:
            with Service.on("127.0.0.1", close_at_once) as service:
                args = row(str(service.port))
                with self.subTest(args=args):
                    self.assertOutcome(self.probe(args), b"SUCCESS", 0)
            self.assertEqual(service.accepted, 1)


class Failures(ProbeCase):
    def test_service_text_the_resolver_rejects(self):
        # 80abc passes the port check (value 80) and is handed to the resolver as typed. The
        # error number is the platform's own.
        pattern = re.compile(re.escape(self.message(b"getaddrinfo failed with error ")) +
                             rb"-?[0-9]+")
        self.assertOutcome(self.probe(["/NB", "127.0.0.1", "80abc"]), pattern, 6)
        self.assertOutcome(self.probe(["/Q", "127.0.0.1", "80abc"]), b"", 6)

    def test_refused_port(self):
        for host in LOOPBACK_HOSTS:
            with refused_port(host) as port, self.subTest(host=host):
                expected = self.message(b"Unable to connect to server '%s' on port %d"
                                        % (host.encode(), port))
                self.assertOutcome(self.probe(["/NB", host, port]), expected, 1)
                self.assertOutcome(self.probe(["/Q", host, port, "/E", "/CRLF"]), b"", 1)

    def test_refused_default_port_is_80(self):
        # Held bound without listening where that is allowed, so that nothing listens meanwhile.
        try:
            holder = bound_socket("127.0.0.1", 80)
        except OSError:
            holder = None
            with bound_socket("127.0.0.1") as client:
                client.settimeout(5)
                try:
                    client.connect(("127.0.0.1", 80))
                    self.skipTest("something listens on 127.0.0.1 port 80")
                except ConnectionRefusedError:
                    pass
        try:
            expected = self.message(b"Unable to connect to server '127.0.0.1' on port 80")
            self.assertOutcome(self.probe(["/NB", "127.0.0.1"]), expected, 1)
        finally:
            if holder is not None:
                holder.close()


class Connections(ProbeCase):
    def test_service_that_closes_at_once(self):
        rows = [
            ("127.0.0.1", ["/NB"], b"SUCCESS"),
            ("::1", ["/NB"], b"SUCCESS"),
            ("127.0.0.1", ["/NB", "/E"], b""),
            ("127.0.0.1", ["/NB", "/CRLF"], b"SUCCESS\r\r\n"),
            ("127.0.0.1", ["/Q"], b""),
            ("127.0.0.1", ["/Q", "/CRLF"], b"\r\r\n"),
        ]
        for host, switches, stdout in rows:
            with self.subTest(host=host, switches=switches):
                with Service.on(host, close_at_once) as service:
                    result = self.probe(switches + [host, service.port])
                self.assertOutcome(result, stdout, 0)
                self.assertEqual(service.accepted, 1)
        with Service.on("127.0.0.1", close_at_once) as service:
            self.assertBannerThen(self.probe(["127.0.0.1", service.port]), b"SUCCESS", 0)

    def test_greeting(self):
        # The service answers only after the tool has shut down its sending side, and checks
        # that nothing came before that.
        rows = [
            (["/NB", "/E"], b"220 x\r\r\n"),
            (["/NB", "/E", "/CRLF"], b"220 x\r\r\n\r\r\n"),
            (["/Q"], b""),
            (["/q", "/e"], b"220 x\r\r\n"),
            (["/nb", "/e", "/crlf"], b"220 x\r\r\n\r\r\n"),  # lower case acts the same
            (["/NB"], b"SUCCESS"),
        ]
        for switches, stdout in rows:
            with self.subTest(switches=switches):
                with Service.on("127.0.0.1", greet_after_shutdown(b"220 x\r\n")) as service:
                    result = self.probe(switches + ["127.0.0.1", service.port])
                self.assertOutcome(result, stdout, 0)
                self.assertEqual(service.received, b"")

    def test_chunk_contributes_bytes_before_its_first_zero(self):
        # Each chunk is sent only after the tool has read the one before, so every chunk is
        # what one receive returns.
        full = payload(32768, seed=1)
        rows = [
            ([b"first\0hidden", b"second", b"\0nothing", b"third\0"], b"firstsecondthird"),
            ([full, b"tail\0hidden"], full + b"tail"),
            ([b"\0", b"\0\0"], b""),
        ]
        for chunks, text in rows:
            with self.subTest(chunks=[len(chunk) for chunk in chunks]):
                with Service.on("127.0.0.1", chunks_one_read_each(chunks)) as service:
                    result = self.probe(["/Q", "/E", "127.0.0.1", service.port])
                self.assertOutcome(result, text_mode(text), 0)

    def test_large_transfers(self):
        exact = payload(32768, seed=2)
        big = payload(4 << 20, seed=3)
        sizes = random.Random(4)
        pieces, offset = [], 0
        while offset < len(big):
            size = sizes.randint(1, 100000)
            pieces.append(big[offset:offset + size])
            offset += size
        rows = [
            ([exact], ["/Q", "/E"], text_mode(exact)),
            (pieces, ["/Q", "/E"], text_mode(big)),
            (pieces, ["/NB", "/CRLF"], b"SUCCESS\r\r\n"),
        ]
        for sent, switches, stdout in rows:
            with self.subTest(size=sum(map(len, sent)), switches=switches):
                with Service.on("127.0.0.1", send_then_close(sent)) as service:
                    result = self.probe(switches + ["127.0.0.1", service.port])
                self.assertOutcome(result, stdout, 0)

    def test_reset_ends_the_data(self):
        rows = [
            (b"", ["/NB"], b"SUCCESS"),
            (b"", ["/NB", "/E"], b""),
            (b"before the reset\n", ["/Q", "/E"], b"before the reset\r\n"),
        ]
        for sent, switches, stdout in rows:
            with self.subTest(sent=sent, switches=switches):
                with Service.on("127.0.0.1", reset_after_shutdown(sent)) as service:
                    result = self.probe(switches + ["127.0.0.1", service.port])
                self.assertOutcome(result, stdout, 0)
                self.assertEqual(service.accepted, 1)


class NameWithTwoAddresses(ProbeCase):
    """A name listing ::1 before 127.0.0.1, from a hosts file seen only by the tool's process.

    The tool runs in a private mount namespace where that file is bound over /etc/hosts; this
    needs root and unshare.
    """

    NAME = "dualname"

    def setUp(self):
        if os.geteuid() != 0 or shutil.which("unshare") is None:
            self.skipTest("needs root and unshare for a private /etc/hosts; unchecked: that the "
                          "walk through a name's addresses goes on past a refused one")
        directory = tempfile.TemporaryDirectory()
        self.addCleanup(directory.cleanup)
        hosts = os.path.join(directory.name, "hosts")
        self.hosts_text = b"::1 %s\n127.0.0.1 %s\n" % ((self.NAME.encode(),) * 2)
        with open(hosts, "wb") as file:
            file.write(self.hosts_text)
        self.namespace = ["unshare", "-m", "sh", "-c",
                          'mount --bind "$0" /etc/hosts && exec "$@"', hosts]
        check = subprocess.run(self.namespace + ["cat", "/etc/hosts"], capture_output=True,
                               stdin=subprocess.DEVNULL, timeout=RUN_TIMEOUT)
        if check.returncode != 0 or check.stdout != self.hosts_text:
            self.skipTest("no private /etc/hosts: %r" % check.stderr[-300:])

    def test_ipv6_refused_then_ipv4_accepts(self):
        v4, v6 = same_port_on_both()
        port = port_of(v4)
        # First make sure the tool itself gets ::1 before 127.0.0.1 for the name: with both
        # listening, the IPv6 service is the one that answers.
        with Service(v4, greet_after_shutdown(b"four")) as four, \
                Service(v6, greet_after_shutdown(b"six")) as six:
            result = self.probe(["/Q", "/E", self.NAME, port], wrapper=self.namespace)
        self.assertOutcome(result, b"six", 0)
        self.assertEqual((six.accepted, four.accepted), (1, 0))

        # Now ::1 refuses on the port (bound, not listening) and only 127.0.0.1 listens.
        v4, v6 = same_port_on_both()
        try:
            with Service(v4, close_at_once) as four:
                result = self.probe(["/NB", self.NAME, four.port], wrapper=self.namespace)
        finally:
            v6.close()
        self.assertOutcome(result, b"SUCCESS", 0)
        self.assertEqual(four.accepted, 1)


SUITE = [ArgumentOutcomes, Failures, Connections, NameWithTwoAddresses]

if __name__ == "__main__":
    sys.exit(main(SUITE, __doc__))
