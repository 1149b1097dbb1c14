"""Process-level tests: each file runs inside its own device sandbox (see
tests/sandbox/board.py for the fixtures and tests/sandbox/device.py for the
helpers)."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "sandbox"))

from board import (board, heartbeat, http_server, modem, platform,  # noqa: E402,F401
                   pytest_configure, pytest_runtest_makereport, pytest_sessionstart,
                   transceiver)
