"""vorquel against scripted plain-HTTP servers on loopback: the request bytes,
response framing, gzip, redirects, connection reuse and URL errors."""

import base64
import gzip
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from scripted_server import Reply, ScriptedServer, response  # noqa: E402

VORQUEL = None
WORD = "needle"
HEAD_LIMIT = 10 * 1024 * 1024

OK = b"OK: The string needle is present in the URL\n"
ABSENT = b"CRITICAL: String needle not present in the URL\n"


def unreachable(status):
    return b"CRITICAL: URL is unreachable, status url: %d\n" % status


def unknown(text):
    return b"UNKNOWN:  " + text.encode() + b"\n"


def run(url, word=WORD):
    result = subprocess.run([VORQUEL, "-U", url, "-W", word], capture_output=True,
                            stdin=subprocess.DEVNULL, timeout=60)
    return result.returncode, result.stdout, result.stderr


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


def huge_head(size, field_size=8000):
    """A 200 response whose head is exactly size bytes, in fields of about field_size."""
    left = size - len("HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\n")
    count = -(-left // field_size)
    widths = [left // count + (i < left % count) for i in range(count)]
    fields = ["X-Filler: " + "a" * (width - len("X-Filler: \r\n")) for width in widths]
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

    def test_word_with_blanks(self):
        self.check(response(b"two  words, two words"), b"OK: The string two words is present in the URL\n",
                   0, word="two words")

    def test_head_limit(self):
        self.check(huge_head(HEAD_LIMIT), OK, 0)
        cases = [
            ("one byte over the limit", huge_head(HEAD_LIMIT + 1), str(HEAD_LIMIT)),
            ("one field too long to hold", response(b"needle", headers=["X-Long: " + "a" * 70000]), "65533"),
        ]
        for name, head, named in cases:
            with self.subTest(name), ScriptedServer([Reply(head, close=True)]) as srv:
                code, out, err = run(f"http://127.0.0.1:{srv.port}/")
                self.assertEqual((code, err), (3, b""))
                self.assertTrue(out.startswith(f"UNKNOWN:  Get http://127.0.0.1:{srv.port}/: ".encode()))
                self.assertIn(named.encode(), out)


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
            ]
            for url, text in cases:
                with self.subTest(url):
                    self.assertEqual(run(url), (3, unknown(text), b""))
        self.assertEqual(srv.connections, 0)

    def test_scheme_in_capitals(self):
        with ScriptedServer([response(PAGE)]) as srv:
            self.assertEqual(run(f"HTTP://127.0.0.1:{srv.port}/"), (0, OK, b""))


if __name__ == "__main__":
    VORQUEL = sys.argv[1]
    unittest.main(argv=sys.argv[:1])
