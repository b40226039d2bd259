"""Command-line paths of vorquel: exit codes and exact bytes on both streams."""
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from launch import EMULATOR, PROGRAM  # noqa: E402

MISSING = b"Missing or bad arguments specified. Please check your params\n"

failures = []


def usage(program_name):
    return (b"Usage of " + program_name + b":\n"
            b"  -U string\n    \tURL to be tested\n"
            b"  -W string\n    \tWord Search\n")


def check(name, args, exit_code, stderr, stdout=b"", argv0=None):
    command = EMULATOR + [argv0 or PROGRAM] + args
    executable = PROGRAM if argv0 and not EMULATOR else None
    try:
        result = subprocess.run(command, executable=executable, capture_output=True,
                                stdin=subprocess.DEVNULL, timeout=60)
    except subprocess.TimeoutExpired:
        failures.append(f"{name}: timed out")
        return
    got = (result.returncode, result.stdout, result.stderr)
    expected = (exit_code, stdout, stderr)
    if got != expected:
        failures.append(f"{name}:\n  expected {expected!r}\n  got      {got!r}")


def main():
    own = os.fsencode(PROGRAM)
    if EMULATOR:
        # Wine hands the program its own path in DOS form.
        own = b"Z:" + os.fsencode(os.path.abspath(PROGRAM)).replace(b"/", b"\\")
    check("no arguments", [], 3, MISSING + b"\n" + usage(own))
    check("word missing", ["-U", "http://127.0.0.1/"], 3, MISSING + b"\n" + usage(own))
    check("empty attached url", ["-U=", "-W", "w"], 3, MISSING + b"\n" + usage(own))
    check("help", ["-h"], 2, usage(own))
    check("help after options", ["-U", "u", "-W", "w", "--help"], 2, usage(own))
    check("undefined option", ["-U", "u", "-W", "w", "--x=1"], 2,
          b"flag provided but not defined: -x\n" + usage(own))
    check("missing argument", ["-U", "u", "-W"], 2,
          b"flag needs an argument: -W\n" + usage(own))
    check("bad syntax", ["---x"], 2, b"bad flag syntax: ---x\n" + usage(own))
    if not EMULATOR:
        check("program name as invoked", [], 3,
              MISSING + b"\n" + usage(b"./some dir/vorquel.exe"), argv0="./some dir/vorquel.exe")
    # Reaches the page check, which refuses the URL before any network use.
    check("url without scheme", ["-U", "example", "-W", "x"], 3, b"",
          b'UNKNOWN:  Get example: unsupported protocol scheme ""\n')

    for failure in failures:
        print(failure)
    print(f"{len(failures)} failure(s)")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
