#!/usr/bin/env python3
"""Black-box tests of tallisk: the usage errors, the threshold rule and checks
against loopback listeners, comparing standard output byte for byte.

Usage: test_tallisk.py [emulator ...] program
"""
import contextlib
import re
import socket
import subprocess
import sys
import unittest

EMULATOR = [arg for arg in sys.argv[1:-1] if arg]
PROGRAM = sys.argv[-1]
TIMEOUT = 120  # the first start under Wine can be slow


def program_name():
    if not EMULATOR:
        return PROGRAM
    # Wine hands the program its DOS path.
    return subprocess.run(["winepath", "-w", PROGRAM], capture_output=True, text=True,
                          timeout=TIMEOUT, check=True).stdout.strip()


def usage(name):
    return (f"{name} (nagios-plugin)\r\n\r\n"
            f"{name} -H <host> -p <port> -w <milliseconds> -c <milliseconds>\r\n"
            "<host>    Hostname to test port connection\r\n"
            "<port>    Port to connect to\r\n"
            "-w        warning\r\n"
            "-c        critical\r\n\r\n").encode()


def run(*args):
    done = subprocess.run(EMULATOR + [PROGRAM, *args], stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL, timeout=TIMEOUT)
    return done.stdout, done.returncode


def failed_line(port_text):
    return (f"TCP CRITICAL - ?.??? second response time on port {port_text}"
            " |time=?.?????s\r\r\n").encode()


@contextlib.contextmanager
def listener():
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    try:
        server.bind(("127.0.0.1", 0))
        server.listen(16)
        server.settimeout(10)
        yield server
    finally:
        server.close()


def refused_port():
    probe = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    probe.bind(("127.0.0.1", 0))
    port = probe.getsockname()[1]
    probe.close()
    return port


class Tallisk(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.usage = usage(program_name())

    def assert_time_line(self, output, word, port_text):
        pattern = (rb"TCP " + word.encode() + rb" - (\d+\.\d{3}) second response time on port "
                   + re.escape(port_text.encode()) + rb" \|time=(\d+\.\d{6})s\r\r\n")
        match = re.fullmatch(pattern, output)
        self.assertIsNotNone(match, output)
        shown, datum = (float(group) for group in match.groups())
        self.assertLessEqual(abs(shown - datum), 0.00051, output)

    def test_usage_errors(self):
        good = ["-H", "127.0.0.1", "-p", "1", "-w", "100", "-c", "200"]
        cases = [
            [],
            good[:7],
            good + ["extra"],
            ["x"] + good[:7],  # names at even positions
            ["-h"] + good[1:],
            ["-Hx"] + good[1:],
            ["--H"] + good[1:],
            good[:2] + ["-P"] + good[3:],
            good[:5] + ["-5"] + good[6:],
            good[:6] + ["-H", "127.0.0.1"],  # -H twice, -c absent
        ]
        for args in cases:
            with self.subTest(args=args):
                self.assertEqual(run(*args), (self.usage, 3))

    def test_warning_above_critical(self):
        message = b"critical value must be bigger than waring value\r\r\n"
        for warning, critical in [("200", "100"), (" 5", " -5")]:
            with self.subTest(warning=warning, critical=critical):
                args = ["-H", "127.0.0.1", "-p", "1", "-w", warning, "-c", critical]
                self.assertEqual(run(*args), (message + self.usage, 3))

    def test_grading(self):
        cases = [
            ("100000", "200000", "OK", 0),
            ("0", "100000", "WARNING", 1),
            ("0", "0", "CRITICAL", 2),
            ("", "", "CRITICAL", 2),
        ]
        with listener() as server:
            port = str(server.getsockname()[1])
            for warning, critical, word, code in cases:
                with self.subTest(word=word, warning=warning, critical=critical):
                    output, status = run("-c", critical, "-p", port, "-H", "127.0.0.1",
                                         "-w", warning)
                    self.assert_time_line(output, word, port)
                    self.assertEqual(status, code)
                    # The peer sees a connection closed at once, with no data.
                    connection, _ = server.accept()
                    with connection:
                        connection.settimeout(10)
                        self.assertEqual(connection.recv(16), b"")

    def test_port_text_shown_as_written(self):
        with listener() as server:
            port = server.getsockname()[1]
            for port_text in ["0" + str(port), str(port + 65536), " " + str(port)]:
                with self.subTest(port_text=port_text):
                    output, status = run("-H", "127.0.0.1", "-p", port_text,
                                         "-w", "100000", "-c", "200000")
                    self.assert_time_line(output, "OK", port_text)
                    self.assertEqual(status, 0)

    def test_failed_steps(self):
        port = str(refused_port())
        cases = [
            ("127.0.0.1", b"connect() failed\r\r\n"),
            ("nothing.invalid", b"gethostbyname() failed\r\r\n"),
        ]
        for host, line in cases:
            with self.subTest(host=host):
                output = run("-H", host, "-p", port, "-w", "100", "-c", "200")
                self.assertEqual(output, (line + failed_line(port), 2))


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]], verbosity=2)
