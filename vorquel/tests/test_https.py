"""Black-box tests of vorquel over HTTPS against loopback TLS servers.

Usage: test_https.py [emulator ...] <path of vorquel>.  Test certificates are
made once per run. The program trusts the test CA through SSL_CERT_FILE or
SSL_CERT_DIR; a Windows build under Wine through the Root store of the Wine
prefix, where the CA is put for the run and taken out after it.
"""

import hashlib
import os
import re
import socket
import ssl
import struct
import subprocess
import sys
import tempfile
import threading
import unittest
import warnings

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from launch import COMMAND, EMULATOR  # noqa: E402
from scripted_server import ScriptedServer, response  # noqa: E402
import tls_certs  # noqa: E402

CERTS = None
_cert_dir = None
_wine_root = None
ROOT_STORE = r"HKEY_LOCAL_MACHINE\Software\Microsoft\SystemCertificates\Root\Certificates"
# Old versions are what the client must accept; the test server offers them.
warnings.filterwarnings("ignore", category=DeprecationWarning, message="ssl.TLSVersion")

WORD = b"needle"
PAGE = response(b"<p>a needle in a haystack</p>")
OK_LINE = b"OK: The string needle is present in the URL\n"


def wine(*args):
    subprocess.run(EMULATOR + list(args), check=True, timeout=120,
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def trust_in_wine(ca_file):
    """Puts the CA into the Wine prefix's Root store; returns its key."""
    with open(ca_file) as f:
        der = ssl.PEM_cert_to_DER_cert(f.read())
    key = ROOT_STORE + "\\" + hashlib.sha1(der).hexdigest().upper()
    # The serialized store element: the certificate as property 32.
    blob = struct.pack("<III", 32, 1, len(der)) + der
    reg = os.path.join(_cert_dir.name, "root.reg")
    with open(reg, "w") as f:
        f.write(f'REGEDIT4\n\n[{key}]\n"Blob"=hex:' + ",".join(f"{b:02x}" for b in blob) + "\n")
    wine("reg", "import", "Z:" + reg.replace("/", "\\"))
    return key


def setUpModule():
    global CERTS, _cert_dir, _wine_root
    _cert_dir = tempfile.TemporaryDirectory()
    CERTS = tls_certs.make_certs(_cert_dir.name)
    if EMULATOR:
        _wine_root = trust_in_wine(CERTS["ca"])


def tearDownModule():
    if _wine_root:
        wine("reg", "delete", _wine_root, "/f")
    _cert_dir.cleanup()


def trust_file():
    return {"SSL_CERT_FILE": CERTS["ca"]}


def trust_dir():
    return {"SSL_CERT_DIR": CERTS["ca_dir"]}


def run(url, trust):
    env = {k: v for k, v in os.environ.items() if k not in ("SSL_CERT_FILE", "SSL_CERT_DIR")}
    env.update(trust)
    done = subprocess.run(COMMAND + ["-U", url, "-W", WORD], env=env, capture_output=True, timeout=60)
    return done.stdout, done.returncode


def tls_server(script, cert="localhost", names=None, version=None):
    """A scripted TLS server, of one TLS version if given; the server names
    the clients send go to names."""
    ctx = tls_certs.server_context(CERTS[cert], None if version is None else (version, version))
    if names is not None:
        ctx.sni_callback = lambda _sock, name, _ctx: names.append(name)
    return ScriptedServer(script, tls_context=ctx)


def header(request, name):
    match = re.search(rb"\r\n" + name + rb": ([^\r]*)\r\n", request.data)
    return match.group(1) if match else None


class FirstBytesServer:
    """Answers whatever arrives first (a ClientHello) with `answer`, then closes."""

    def __init__(self, answer):
        self.answer = answer

    def __enter__(self):
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.listener.settimeout(20)
        self.port = self.listener.getsockname()[1]
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()
        return self

    def _serve(self):
        try:
            sock, _ = self.listener.accept()
            with sock:
                sock.settimeout(20)
                sock.recv(65536)
                sock.sendall(self.answer)
        except OSError:
            pass

    def __exit__(self, *exc):
        self.listener.close()
        self.thread.join(20)


class HttpsTest(unittest.TestCase):
    def test_success_by_name_and_by_address(self):
        # SNI goes with a name and never with an address; both trust routes work.
        for trust in (trust_file, trust_dir):
            for host, sni in (("localhost", "localhost"), ("127.0.0.1", None)):
                with self.subTest(trust=trust.__name__, host=host):
                    names = []
                    with tls_server([PAGE], names=names) as srv:
                        out, code = run(f"https://{host}:{srv.port}/", trust())
                    self.assertEqual((out, code), (OK_LINE, 0))
                    self.assertEqual(names, [sni])
                    self.assertTrue(srv.requests[0].data.startswith(
                        f"GET / HTTP/1.1\r\nHost: {host}:{srv.port}\r\n".encode()))

    def test_certificate_failures(self):
        cases = [
            ("expired", "localhost", trust_file(), b"expired"),
            ("expired", "127.0.0.1", trust_dir(), b"expired"),
            ("other_name", "localhost", trust_file(), b"mismatch"),
            ("other_name", "127.0.0.1", trust_file(), b"mismatch"),
            ("unknown_ca", "127.0.0.1", trust_file(), b"issuer"),
            ("self_signed", "localhost", trust_file(), b"self-signed"),
            ("weak_rsa", "localhost", trust_file(), b"too weak"),
        ]
        for cert, host, trust, reason in cases:
            with self.subTest(cert=cert, host=host, trust=trust):
                with tls_server([PAGE], cert=cert) as srv:
                    out, code = run(f"https://{host}:{srv.port}/x", trust)
                prefix = f"UNKNOWN:  Get https://{host}:{srv.port}/x: ".encode()
                self.assertEqual(code, 3)
                self.assertTrue(out.startswith(prefix), out)
                self.assertIn(b"certificate", out)
                self.assertIn(reason, out)
                self.assertEqual(srv.requests, [])

    def test_answer_that_is_not_tls(self):
        plain = response(b"Client sent an HTTP request to an HTTPS server.\n", status="400 Bad Request")
        with FirstBytesServer(plain) as srv:
            out, code = run(f"https://127.0.0.1:{srv.port}/", trust_file())
        expected = f"UNKNOWN:  Get https://127.0.0.1:{srv.port}/: http: server gave HTTP response to HTTPS client\n"
        self.assertEqual((out, code), (expected.encode(), 3))
        # Closing at once is a handshake failure of its own, not a plain HTTP answer.
        with FirstBytesServer(b"") as srv:
            out, code = run(f"https://127.0.0.1:{srv.port}/", trust_file())
        self.assertEqual(code, 3)
        self.assertTrue(out.startswith(f"UNKNOWN:  Get https://127.0.0.1:{srv.port}/: tls: ".encode()), out)

    def test_versions(self):
        for version in (ssl.TLSVersion.TLSv1, ssl.TLSVersion.TLSv1_1, ssl.TLSVersion.TLSv1_2):
            with self.subTest(version=version.name), tls_server([PAGE], version=version) as srv:
                self.assertEqual(run(f"https://localhost:{srv.port}/", trust_file()), (OK_LINE, 0))
        with tls_server([PAGE], version=ssl.TLSVersion.TLSv1_3) as srv:
            out, code = run(f"https://localhost:{srv.port}/", trust_file())
        self.assertEqual(code, 3)
        self.assertTrue(out.startswith(f"UNKNOWN:  Get https://localhost:{srv.port}/: ".encode()), out)
        self.assertEqual(srv.requests, [])

    def test_redirects_from_https(self):
        # A relative hop stays on the TLS connection with the credentials; the
        # hop to plain HTTP elsewhere carries neither Referer nor credentials.
        with ScriptedServer({"/final": PAGE}) as plain:
            script = {
                "/start": response(status="302 Found", headers=["Location: /second"]),
                "/second": response(status="302 Found",
                                    headers=[f"Location: http://127.0.0.1:{plain.port}/final"]),
            }
            with tls_server(script) as srv:
                out, code = run(f"https://user:secret@localhost:{srv.port}/start", trust_file())
        self.assertEqual((out, code), (OK_LINE, 0))
        first, second = srv.requests
        self.assertEqual(srv.connections, 1)
        self.assertEqual(header(second, b"Authorization"), header(first, b"Authorization"))
        self.assertIsNotNone(header(second, b"Authorization"))
        self.assertEqual(header(second, b"Referer"), f"https://localhost:{srv.port}/start".encode())
        (final,) = plain.requests
        self.assertIsNone(header(final, b"Referer"))
        self.assertIsNone(header(final, b"Authorization"))

    def test_redirect_from_http_to_https(self):
        with tls_server({"/page": PAGE}) as srv:
            location = f"https://localhost:{srv.port}/page"
            with ScriptedServer({"/start": response(status="301 Moved Permanently",
                                                    headers=[f"Location: {location}"])}) as plain:
                out, code = run(f"http://127.0.0.1:{plain.port}/start", trust_dir())
        self.assertEqual((out, code), (OK_LINE, 0))
        (hop,) = srv.requests
        self.assertEqual(header(hop, b"Referer"), f"http://127.0.0.1:{plain.port}/start".encode())


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
