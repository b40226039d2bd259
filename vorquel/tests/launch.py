"""How a black-box suite starts the program under test, from its own command
line: `suite.py [emulator ...] program`. A cross build's program runs in the
emulator (Wine) given before it."""

import sys

EMULATOR = [arg for arg in sys.argv[1:-1] if arg]
PROGRAM = sys.argv[-1] if len(sys.argv) > 1 else ""
COMMAND = EMULATOR + [PROGRAM]
