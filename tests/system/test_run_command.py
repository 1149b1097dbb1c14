"""The README's run command, inside part (scripts/road_demo.py; scripts/run.sh
adds the build and the sandbox around it): a short run shows live lines and a
summary in which every report was answered and uploaded, and nothing it
started is left behind."""
import os
import re
import subprocess

import device

DEMO = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "road_demo.py")


def zor_processes():
    """Processes running zor, also through an emulator (whose name the process then has)."""
    out = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                argv = f.read().split(b"\0")
        except OSError:
            continue
        if any(os.path.basename(a) == b"zor" for a in argv):
            out.append(pid)
    return out


def test_short_run_shows_uploads_and_stops_everything():
    device.require()
    run = subprocess.run(["/usr/bin/python3", DEMO, "--duration", "8", "--tags", "5", "--rate", "20"],
                         capture_output=True, text=True, timeout=120)
    out = run.stdout + run.stderr
    assert run.returncode == 0, out
    assert re.search(r"outer keyed inner keyed data keyed", out), out
    assert len(re.findall(r"reports sent \d+ \(\d+/s\)", out)) >= 5, out
    m = re.search(r"summary: .*reports sent (\d+), answered (\d+), uploaded (\d+), lost (\d+)", out)
    assert m, out
    sent, answered, uploaded, lost = map(int, m.groups())
    assert sent >= 100 and answered == sent and uploaded == sent and lost == 0, out
    assert zor_processes() == []
