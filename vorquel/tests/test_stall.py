"""vorquel's stall guard against slow loopback servers: a head that trickles
in for longer than the guard's 30 seconds is read, a head that stops for
30 seconds fails the check. Both runs go side by side (about 40 s)."""

import os
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from scripted_server import Reply, ScriptedServer  # noqa: E402
from launch import COMMAND  # noqa: E402

HEAD = b"HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\n"


def trickle(data, pause):
    """The bytes one at a time, `pause` seconds apart."""
    for i in range(len(data)):
        if i:
            time.sleep(pause)
        yield data[i:i + 1]


def stall(data, seconds):
    """The bytes, then a connection held open without a word."""
    yield data
    time.sleep(seconds)


def run(url, results, key):
    done = subprocess.run(COMMAND + ["-U", url, "-W", "needle"], capture_output=True,
                          stdin=subprocess.DEVNULL, timeout=120)
    results[key] = (done.returncode, done.stdout)


class StallGuard(unittest.TestCase):
    def test_progress_is_not_a_stall(self):
        slow = Reply(trickle(HEAD + b"needle", 0.9), close=True)
        stopped = Reply(stall(b"HTTP/1.1 200 OK\r\n", 36), close=True)
        with ScriptedServer([slow]) as slow_srv, ScriptedServer([stopped]) as stopped_srv:
            results = {}
            runs = [threading.Thread(target=run, args=(f"http://127.0.0.1:{srv.port}/", results, name))
                    for name, srv in (("slow", slow_srv), ("stopped", stopped_srv))]
            for thread in runs:
                thread.start()
            for thread in runs:
                thread.join()
        self.assertEqual(results["slow"], (0, b"OK: The string needle is present in the URL\n"))
        self.assertEqual(results["stopped"],
                         (3, f"UNKNOWN:  Get http://127.0.0.1:{stopped_srv.port}/: "
                             "no progress for 30 seconds\n".encode()))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
