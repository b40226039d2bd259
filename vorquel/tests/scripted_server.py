"""A scripted loopback server for the black-box tests of vorquel.

    from scripted_server import Reply, ScriptedServer, response

    with ScriptedServer(script, tls_context=None, greeting=None) as srv:
        run the program against f"http://127.0.0.1:{srv.port}/..."
    srv.requests      # [Request(index, connection, data, path), ...] in arrival order
    srv.connections   # number of connections accepted
    srv.tls_errors    # texts of failed TLS handshakes

The server listens on 127.0.0.1 on an ephemeral port and serves every
connection in its own thread. It reads each request up to its blank line,
records its exact bytes (and the number of the connection it came on,
counting from 0), then answers with what the script chooses:

    script(request) -> reply      a function of the request
    {path: reply, ...}            by request target
    [reply, reply, ...]           by arrival order over all connections

A reply is bytes (sent, and the connection stays open for more requests),
or a Reply(data, close): data may be a list of byte strings, sent with a
short pause between them so that they reach the client in separate reads;
close=True closes the connection afterwards, and data None closes it without
an answer, as does a request the script has no reply for.
response(body, status, headers, length) builds the bytes of a simple answer.

tls_context, a server-side ssl.SSLContext, wraps every accepted connection;
a failed handshake is recorded in tls_errors and closes that connection.
greeting, bytes, is sent on every connection before any request is read
(e.g. a plain HTTP answer to a client that opens with a TLS handshake).
Every socket wait is bounded, and leaving the with-block stops the server.
"""

import collections
import socket
import threading
import time

Request = collections.namedtuple("Request", "index connection data path")
Reply = collections.namedtuple("Reply", "data close", defaults=(False,))

WAIT_SECONDS = 20
PAUSE_SECONDS = 0.05


def response(body=b"", status="200 OK", headers=(), length=True):
    """The bytes of an HTTP/1.1 response, with Content-Length unless length is False."""
    head = [f"HTTP/1.1 {status}"] + list(headers)
    if length:
        head.append(f"Content-Length: {len(body)}")
    return ("\r\n".join(head) + "\r\n\r\n").encode() + body


class ScriptedServer:
    def __init__(self, script, tls_context=None, greeting=None):
        self.script = script
        self.tls_context = tls_context
        self.greeting = greeting
        self.requests = []
        self.tls_errors = []
        self.connections = 0
        self._lock = threading.Lock()
        self._stopping = threading.Event()
        self._sockets = []
        self._threads = []
        self._listener = socket.create_server(("127.0.0.1", 0))
        self._listener.settimeout(WAIT_SECONDS)
        self.port = self._listener.getsockname()[1]

    def __enter__(self):
        accepter = threading.Thread(target=self._accept, daemon=True)
        accepter.start()
        self._threads.append(accepter)
        return self

    def __exit__(self, *exc):
        self._stopping.set()
        try:
            self._listener.shutdown(socket.SHUT_RDWR)  # wakes the accept
        except OSError:
            pass
        with self._lock:
            for sock in self._sockets:
                try:
                    sock.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
                try:
                    sock.close()
                except OSError:
                    pass
        for thread in list(self._threads):
            thread.join(WAIT_SECONDS)
        self._listener.close()

    def _accept(self):
        while not self._stopping.is_set():
            try:
                sock, _ = self._listener.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            with self._lock:
                number = self.connections
                self.connections += 1
                self._sockets.append(sock)
                thread = threading.Thread(target=self._serve, args=(sock, number), daemon=True)
                self._threads.append(thread)
            thread.start()

    def _serve(self, sock, number):
        sock.settimeout(WAIT_SECONDS)
        try:
            if self.tls_context is not None:
                try:
                    sock = self.tls_context.wrap_socket(sock, server_side=True)
                except (OSError, ValueError) as e:
                    with self._lock:
                        self.tls_errors.append(str(e))
                    return
                with self._lock:
                    self._sockets.append(sock)
            if self.greeting:
                sock.sendall(self.greeting)
            pending = b""
            while not self._stopping.is_set():
                while b"\r\n\r\n" not in pending:
                    chunk = sock.recv(65536)
                    if not chunk:
                        return
                    pending += chunk
                end = pending.index(b"\r\n\r\n") + 4
                data, pending = pending[:end], pending[end:]
                parts = data.split(b" ", 2)
                path = parts[1].decode("latin-1") if len(parts) > 2 else ""
                with self._lock:
                    request = Request(len(self.requests), number, data, path)
                    self.requests.append(request)
                reply = self._choose(request)
                if not isinstance(reply, Reply):
                    reply = Reply(reply)
                pieces = [reply.data] if isinstance(reply.data, bytes) else reply.data or []
                for i, piece in enumerate(pieces):
                    if i:
                        time.sleep(PAUSE_SECONDS)
                    sock.sendall(piece)
                if reply.close or reply.data is None:
                    return
        except OSError:
            pass
        finally:
            try:
                sock.close()
            except OSError:
                pass

    def _choose(self, request):
        try:
            if callable(self.script):
                return self.script(request)
            if isinstance(self.script, dict):
                return self.script[request.path]
            return self.script[request.index]
        except (KeyError, IndexError):
            return Reply(None, True)
