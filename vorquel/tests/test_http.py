"""vorquel against scripted plain-HTTP servers on loopback: the request bytes,
response framing, gzip, redirects, connection reuse and URL errors."""

import base64
import gzip
import os
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from scripted_server import Reply, ScriptedServer, response  # noqa: E402
from launch import COMMAND, EMULATOR  # noqa: E402

WORD = "needle"
HEAD_LIMIT = 10 * 1024 * 1024
# Peak memory in MiB for a run against a hostile server: a release build
# stays near 20, a sanitizer build below 80; the faults this guards
# against took gigabytes. Under an emulator it measures the emulator.
RSS_LIMIT = float("inf") if EMULATOR else 100

OK = b"OK: The string needle is present in the URL\n"
ABSENT = b"CRITICAL: String needle not present in the URL\n"


def unreachable(status):
    return b"CRITICAL: URL is unreachable, status url: %d\n" % status


def unknown(text):
    return b"UNKNOWN:  " + text.encode() + b"\n"


def run(url, word=WORD):
    result = subprocess.run(COMMAND + ["-U", url, "-W", word], capture_output=True,
                            stdin=subprocess.DEVNULL, timeout=60)
    return result.returncode, result.stdout, result.stderr


# Runs a command and writes its peak resident memory in KiB to standard
# error. A child's peak includes what it held before exec, so the program
# is started from this small process and not from the test's own, which
# holds large replies.
MEASURE = ("import os, subprocess, sys\n"
           "child = subprocess.Popen(sys.argv[1:])\n"
           "_, status, usage = os.wait4(child.pid, 0)\n"
           "sys.stderr.write(str(usage.ru_maxrss))\n"
           "sys.exit(os.waitstatus_to_exitcode(status))\n")


def run_measured(url):
    """Runs the program; returns its exit code, standard output, peak
    resident memory in MiB and wall time in seconds."""
    start = time.monotonic()
    result = subprocess.run([sys.executable, "-c", MEASURE, *COMMAND, "-U", url, "-W", WORD],
                            capture_output=True, stdin=subprocess.DEVNULL, timeout=60)
    return result.returncode, result.stdout, int(result.stderr) / 1024, time.monotonic() - start


def endless(head, unit, piece=1 << 20):
    """A response head, then `unit` repeated until the client goes away."""
    yield head
    block = unit * (piece // len(unit))
    while True:
        yield block


def request(path, host, authorization=None, referer=None):
    lines = [f"GET {path} HTTP/1.1", f"Host: {host}", "User-Agent: vorquel/1.0"]
    if authorization:
        lines.append("Authorization: Basic " + base64.b64encode(authorization.encode()).decode())
    if referer:
        lines.append(f"Referer: {referer}")
    lines.append("Accept-Encoding: gzip")
    return ("\r\n".join(lines) + "\r\n\r\n").encode()


def redirect(status, location=None, body=b""):
    headers = [f"Location: {location}"] if location is not None else []
    return response(body, f"{status} Moved", headers)


def damaged(data):
    middle = len(data) // 2
    return data[:middle] + bytes(b ^ 0x5A for b in data[middle:middle + 8]) + data[middle + 8:]


PAGE = b"<html><body>a needle in a haystack</body></html>"
ZIPPED = gzip.compress(PAGE)
BIG_ZIPPED = gzip.compress(b"".join(b"%08x " % i for i in range(200000)) + b"needle")
CHUNKED = (b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
           b"5\r\nhay n\r\n3\r\need\r\n2\r\nle\r\n0\r\n\r\n")


def huge_head(size, field_size=8000, name="X-Filler"):
    """A 200 response whose head is exactly size bytes, in fields of about field_size."""
    left = size - len("HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\n")
    count = left // field_size
    widths = [left // count + (i < left % count) for i in range(count)]
    fields = [f"{name}: " + "a" * (width - len(f"{name}: \r\n")) for width in widths]
    return response(b"needle", headers=fields)


class Responses(unittest.TestCase):
    def check(self, reply, expected, code, word=WORD):
        with ScriptedServer([reply]) as srv:
            got = run(f"http://127.0.0.1:{srv.port}/page", word)
        self.assertEqual(got, (code, expected, b""))

    def test_request_bytes(self):
        cases = [
            ("/a%20b/c?x=1&y#frag", "/a%20b/c?x=1&y", None),
            ("", "/", None),
            ("/p?", "/p?", None),
            ("/private", "/private", "user:pa ss"),
        ]
        for suffix, target, user in cases:
            with self.subTest(suffix=suffix, user=user), ScriptedServer([response(PAGE)]) as srv:
                host = f"127.0.0.1:{srv.port}"
                userinfo = user.replace(" ", "%20") + "@" if user else ""
                got = run(f"http://{userinfo}{host}{suffix}")
                self.assertEqual(got, (0, OK, b""))
                self.assertEqual([r.data for r in srv.requests], [request(target, host, user)])

    def test_bodies(self):
        cases = [
            ("word present", response(PAGE), OK, 0),
            ("word absent", response(b"only hay here"), ABSENT, 2),
            ("other capitals", response(b"a NEEDLE and a Needle"), ABSENT, 2),
            ("empty body", response(b""), ABSENT, 2),
            ("not found, body not read",
             response(b"needle", "404 Not Found", ["Content-Length: 100000"], length=False),
             unreachable(404), 2),
            ("server error", response(PAGE, "500 Internal Server Error"), unreachable(500), 2),
            ("interim 100 skipped", b"HTTP/1.1 100 Continue\r\n\r\n" + response(PAGE), OK, 0),
            ("chunked, word across chunks", CHUNKED, OK, 0),
            ("length bounds the body",
             response(b"hay", headers=["Content-Length: 3"], length=False) + b"needle", ABSENT, 2),
            ("read to close", Reply(response(PAGE, length=False), close=True), OK, 0),
            ("word across reads",
             Reply([response(b"hay nee", headers=["Content-Length: 10"], length=False), b"dle"]),
             OK, 0),
            ("truncated after the word",
             Reply(response(b"needle", headers=["Content-Length: 100"], length=False), close=True),
             unknown("unexpected EOF"), 3),
            ("truncated chunked body",
             Reply(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n64\r\nneedle", close=True),
             unknown("unexpected EOF"), 3),
            ("gzip", response(ZIPPED, headers=["Content-Encoding: gzip"]), OK, 0),
            ("gzip, big, word at the end",
             response(BIG_ZIPPED, headers=["Content-Encoding: gzip"]), OK, 0),
            ("gzip members, word across them",
             response(gzip.compress(b"hay nee") + gzip.compress(b"dle"),
                      headers=["Content-Encoding: gzip"]), OK, 0),
            ("gzip read to close",
             Reply(response(ZIPPED, headers=["Content-Encoding: gzip"], length=False), close=True),
             OK, 0),
            ("GZIP is searched as received",
             response(ZIPPED, headers=["Content-Encoding: GZIP"]), ABSENT, 2),
            ("GZIP plain text", response(PAGE, headers=["Content-Encoding: GZIP"]), OK, 0),
            ("coding list", response(PAGE, headers=["Content-Encoding: gzip, identity"]), OK, 0),
            ("truncated gzip",
             response(ZIPPED[:-12], headers=["Content-Encoding: gzip"]), unknown("unexpected EOF"), 3),
        ]
        for name, reply, expected, code in cases:
            with self.subTest(name):
                self.check(reply, expected, code)

    def test_decoder_errors(self):
        cases = [
            ("damaged gzip", response(damaged(ZIPPED), headers=["Content-Encoding: gzip"])),
            ("broken chunking", b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n"),
        ]
        for name, reply in cases:
            with self.subTest(name), ScriptedServer([reply]) as srv:
                code, out, err = run(f"http://127.0.0.1:{srv.port}/")
                self.assertEqual((code, err), (3, b""))
                self.assertRegex(out, rb"^UNKNOWN:  [^\n]+\n$")
                self.assertFalse(out.startswith(b"UNKNOWN:  Get "), out)

    def test_word_as_given(self):
        self.check(response(b"two  words, two words"), b"OK: The string two words is present in the URL\n",
                   0, word="two words")
        # Outside ASCII the word is its UTF-8 bytes, also through Windows'
        # wide command line.
        self.check(response("ein Nädelchen".encode()), "OK: The string Nädel is present in the URL\n".encode(),
                   0, word="Nädel")
        self.check(response("ein Nädelchen".encode("latin-1")),
                   "CRITICAL: String Nädel not present in the URL\n".encode(), 2, word="Nädel")

    def test_head_limit(self):
        self.check(huge_head(HEAD_LIMIT), OK, 0)
        self.check(response(b"needle", headers=["X-Long: " + "a" * 70000]), OK, 0)
        with ScriptedServer([Reply(huge_head(HEAD_LIMIT + 1), close=True)]) as srv:
            code, out, err = run(f"http://127.0.0.1:{srv.port}/")
        self.assertEqual((code, err), (3, b""))
        self.assertEqual(out, unknown(f"Get http://127.0.0.1:{srv.port}/: server response headers exceeded "
                                      f"{HEAD_LIMIT} bytes; aborted"))

    def test_head_of_tiny_fields_is_not_stored(self):
        with ScriptedServer([huge_head(HEAD_LIMIT, field_size=6, name="a")]) as srv:
            code, out, rss, _ = run_measured(f"http://127.0.0.1:{srv.port}/")
        self.assertEqual((code, out), (0, OK))
        self.assertLess(rss, RSS_LIMIT)

    def test_last_chunk_split_across_reads(self):
        head = b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
        self.check(Reply([head + b"0\r\n", b"\r", b"\n"]), ABSENT, 2)
        self.check(Reply([head + b"6\r\nneedle\r\n0\r\n", b"\r", b"\n"]), OK, 0)


class Hostile(unittest.TestCase):
    """Whatever a server sends, the run ends soon, in bounded memory, with one line."""

    def test_endless_bytes_that_are_neither_head_nor_body(self):
        chunked = b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
        cases = [
            ("chunk extension", chunked + b"6;", b"a"),
            ("chunk size digits", chunked + b"6", b"0"),
            ("trailer fields", chunked + b"6\r\nneedle\r\n0\r\n", b"X-Trailer: t\r\n"),
        ]
        for name, head, unit in cases:
            with self.subTest(name), ScriptedServer([Reply(endless(head, unit), close=True)]) as srv:
                code, out, rss, _ = run_measured(f"http://127.0.0.1:{srv.port}/")
                self.assertEqual((code, out), (3, unknown(f"server response chunk header or trailer exceeded "
                                                          f"{HEAD_LIMIT} bytes; aborted")))
                self.assertLess(rss, RSS_LIMIT)

    def test_costly_redirect_bodies_are_not_drained(self):
        # A gzip header whose file name never ends inflates to nothing; a
        # body announced and never sent would hold the hop.
        endless_gzip = Reply(endless(b"HTTP/1.1 302 Found\r\nLocation: /final\r\nContent-Encoding: gzip\r\n"
                                     b"Connection: close\r\n\r\n\x1f\x8b\x08\x08\0\0\0\0\0\xff", b"n"),
                             close=True)
        silent = redirect(302, "/final", b"x" * 100)[:-100]
        for name, reply in (("gzip that inflates to nothing", endless_gzip), ("announced, never sent", silent)):
            with self.subTest(name), ScriptedServer({"/start": reply, "/final": response(PAGE)}) as srv:
                code, out, rss, seconds = run_measured(f"http://127.0.0.1:{srv.port}/start")
                self.assertEqual((code, out), (0, OK))
                self.assertEqual([(r.path, r.connection) for r in srv.requests], [("/start", 0), ("/final", 1)])
                self.assertLess(rss, RSS_LIMIT)
                # The stall guard would take 30 seconds.
                self.assertLess(seconds, 15)


class Redirects(unittest.TestCase):
    def chain(self, script, start="/start", userinfo=""):
        with ScriptedServer(script) as srv:
            host = f"127.0.0.1:{srv.port}"
            got = run(f"http://{userinfo}{host}{start}")
        return got, srv, host

    def test_followed(self):
        for status in (301, 302, 303, 307, 308):
            with self.subTest(status):
                script = {"/start": redirect(status, "/final"), "/final": response(PAGE)}
                got, srv, host = self.chain(script)
                self.assertEqual(got, (0, OK, b""))
                self.assertEqual([r.data for r in srv.requests],
                                 [request("/start", host),
                                  request("/final", host, referer=f"http://{host}/start")])

    def test_final_or_failed(self):
        cases = [
            ("307 without Location", redirect(307), unreachable(307), 2),
            ("308 with empty Location", redirect(308, ""), unreachable(308), 2),
            ("300 is final", redirect(300, "/final"), unreachable(300), 2),
            ("304 is final", redirect(304, "/final"), unreachable(304), 2),
            ("302 without Location", redirect(302),
             "Get http://user@{host}/start: 302 response missing Location header", 3),
            ("unparsable Location", redirect(301, ":x"),
             'Get http://user@{host}/start: failed to parse Location header ":x": '
             "parse :x: missing protocol scheme", 3),
            ("unparsable Location with a password", redirect(301, "http://u:pw@[::1/x"),
             'Get http://user@{host}/start: failed to parse Location header "http://u@[::1/x": '
             "parse http://u@[::1/x: missing ']' in host", 3),
            ("unsupported scheme in Location", redirect(302, "ftp://files.example/x"),
             'Get ftp://files.example/x: unsupported protocol scheme "ftp"', 3),
            ("password with ? in Location", redirect(302, "http://v:pa?ss@files.example/x"),
             'Get http://v@files.example/x: invalid URL port "xxxxx"', 3),
        ]
        for name, reply, expected, code in cases:
            with self.subTest(name):
                got, srv, host = self.chain({"/start": reply}, userinfo="user:secret@")
                if isinstance(expected, str):
                    expected = unknown(expected.format(host=host))
                self.assertEqual(got, (code, expected, b""))
                self.assertEqual(len(srv.requests), 1)

    def test_relative_location_keeps_credentials(self):
        script = {"/dir/start": redirect(302, "final?x=1#top"), "/dir/final?x=1": response(PAGE)}
        got, srv, host = self.chain(script, "/dir/start", "user:secret@")
        self.assertEqual(got, (0, OK, b""))
        self.assertEqual([r.data for r in srv.requests],
                         [request("/dir/start", host, "user:secret"),
                          request("/dir/final?x=1", host, "user:secret",
                                  referer=f"http://{host}/dir/start")])

    def test_absolute_location_to_other_host(self):
        with ScriptedServer([response(PAGE)]) as other:
            other_host = f"127.0.0.1:{other.port}"
            script = {"/start": redirect(301, f"http://{other_host}/page")}
            got, srv, host = self.chain(script, userinfo="user:secret@")
        self.assertEqual(got, (0, OK, b""))
        self.assertEqual(srv.requests[0].data, request("/start", host, "user:secret"))
        self.assertEqual([r.data for r in other.requests],
                         [request("/page", other_host, referer=f"http://{host}/start")])

    def test_request_limit(self):
        def script(last_location):
            def reply(req):
                number = int(req.path[2:])
                if number < 10:
                    return redirect(302, f"/r{number + 1}")
                return last_location
            return reply

        got, srv, _ = self.chain(script(response(PAGE)), "/r1")
        self.assertEqual(got, (0, OK, b""))
        self.assertEqual(len(srv.requests), 10)

        with ScriptedServer(None) as srv:
            host = f"127.0.0.1:{srv.port}"
            srv.script = script(redirect(302, f"http://u:secret@{host}/r11"))
            got = run(f"http://{host}/r1")
        self.assertEqual(got, (3, unknown(f"Get http://u@{host}/r11: stopped after 10 redirects"), b""))
        self.assertEqual(len(srv.requests), 10)


class Connections(unittest.TestCase):
    def connections_used(self, script):
        with ScriptedServer(script) as srv:
            got = run(f"http://127.0.0.1:{srv.port}/start")
        self.assertEqual(got, (0, OK, b""))
        return [(r.path, r.connection) for r in srv.requests]

    def test_reuse(self):
        cases = [
            ("empty redirect body", redirect(302, "/final"), 0),
            ("small body drained", redirect(302, "/final", b"x" * 2048), 0),
            ("small chunked body drained",
             b"HTTP/1.1 302 Found\r\nLocation: /final\r\nTransfer-Encoding: chunked\r\n\r\n"
             b"3\r\nabc\r\n0\r\n\r\n", 0),
            ("large body not read", redirect(302, "/final", b"x" * 2049), 1),
            ("server asks to close",
             response(b"", "302 Found", ["Location: /final", "Connection: close"]), 1),
        ]
        for name, reply, final_connection in cases:
            with self.subTest(name):
                used = self.connections_used({"/start": reply, "/final": response(PAGE)})
                self.assertEqual(used, [("/start", 0), ("/final", final_connection)])

    def test_idle_connection_closed_by_server(self):
        # Closed right after the redirect: the hop fails on the reused
        # connection and goes again on a new one.
        used = self.connections_used({"/start": Reply(redirect(302, "/final"), close=True),
                                      "/final": response(PAGE)})
        self.assertEqual(used, [("/start", 0), ("/final", 1)])

        # Closed after reading the hop, without an answer: sent once more.
        answers = iter([Reply(None, close=True), response(PAGE)])
        used = self.connections_used(
            lambda req: redirect(302, "/final") if req.path == "/start" else next(answers))
        self.assertEqual(used, [("/start", 0), ("/final", 0), ("/final", 1)])

    def test_new_connection_is_not_retried(self):
        with ScriptedServer([Reply(None, close=True)]) as srv:
            got = run(f"http://127.0.0.1:{srv.port}/")
        self.assertEqual(got, (3, unknown(f"Get http://127.0.0.1:{srv.port}/: EOF"), b""))
        self.assertEqual(len(srv.requests), 1)


class UrlErrors(unittest.TestCase):
    def test_nothing_sent(self):
        with ScriptedServer([]) as srv:
            port = srv.port
            cases = [
                ("example.com", 'Get example.com: unsupported protocol scheme ""'),
                (f"localhost:{port}/x", f'Get localhost:{port}/x: unsupported protocol scheme "localhost"'),
                (f"127.0.0.1:{port}/x",
                 f"parse 127.0.0.1:{port}/x: first path segment in URL cannot contain colon"),
                (f"ftp://127.0.0.1:{port}/", f'Get ftp://127.0.0.1:{port}/: unsupported protocol scheme "ftp"'),
                ("http:///page", "Get http:///page: http: no Host in request URL"),
                ("http://u:secret@127.0.0.1:8x/", 'Get http://u@127.0.0.1:8x/: invalid URL port "8x"'),
                (f"http://127.0.0.1:{port + 65536}/",
                 f'Get http://127.0.0.1:{port + 65536}/: invalid URL port "{port + 65536}"'),
                (f"http://u:pa#ss@127.0.0.1:{port}/",
                 f'Get http://u@127.0.0.1:{port}/: invalid URL port "xxxxx"'),
                ("http://a\u00a0b/",
                 'Get http://a%C2%A0b/: idna: cannot convert host name "a\\u00a0b": '
                 "string contains a disallowed character"),
            ]
            for url, text in cases:
                with self.subTest(url):
                    self.assertEqual(run(url), (3, unknown(text), b""))
        self.assertEqual(srv.connections, 0)

    def test_scheme_in_capitals(self):
        with ScriptedServer([response(PAGE)]) as srv:
            self.assertEqual(run(f"HTTP://127.0.0.1:{srv.port}/"), (0, OK, b""))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
