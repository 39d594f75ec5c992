#!/usr/bin/env python3
"""A harness killed outright (SIGKILL, as a ctest time limit does) leaves nothing running: the
program, the JACK server, Xvfb, the window manager and the probe clients it started all end.

Each case starts a harness under scripts/with-jack in a child process, waits until its program,
servers and probes run, SIGKILLs that child (with-jack itself, the outermost) and waits until no
process it started is left. This process takes in the orphans (a child subreaper), so it sees every
one of them however deep it was started, and reaps them; whatever is still running at the deadline
fails the case and is killed here.

Cases: the Python harness (harness.py: Desktop with openbox, the program and a MIDI probe; run by
this file with --hold) and the shell harness (window_manager_test.sh).

Usage: harness_killed_test.py PROGRAM MIDI_PROBE WITH_JACK WINDOW_MANAGER_TEST
       harness_killed_test.py --hold PROGRAM MIDI_PROBE       (the held Python harness)
"""
import ctypes
import os
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import DEADLINE, Desktop, TestFailure, run  # noqa: E402

PR_SET_CHILD_SUBREAPER = 36
STARTED = 600.0  # seconds until everything a harness starts runs: a sanitizer build on a loaded machine
ENDED = 120.0  # seconds until all of it has ended


def hold(program, midi_probe):
    """The Python harness with everything it can start running, until it is killed."""
    with Desktop(program, tempfile.mkdtemp(prefix="korvane-held."), midi_probe=midi_probe,
                 window_manager=True) as desk:
        desk.seed_json("settings.json", {"settings": {"hideWelcomeOnStartup": True,
                                                      "checkForUpdatesOnStartup": False}})
        desk.start()
        desk.midi_probe("Held", inputs=["in"])
        end = time.monotonic() + DEADLINE
        while desk.client_geometry() is None:
            if time.monotonic() > end:
                desk.fail("the program's window was never shown")
            time.sleep(0.05)
        print("held", flush=True)
        while True:
            signal.pause()


def processes():
    """{pid: (parent pid, command name, state)} of every process now; one that ends while read is
    left out."""
    found = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as source:
                stat = source.read()
        except OSError:
            continue
        name = stat[stat.index("(") + 1:stat.rindex(")")]
        state, parent = stat[stat.rindex(")") + 2:].split()[:2]
        found[int(entry)] = (int(parent), name, state)
    return found


def descendants(zombies=False):
    """{pid: command name} of this process's running descendants, and with `zombies` those that
    ended and wait to be reaped too."""
    table = processes()
    found, frontier = {}, [os.getpid()]
    while frontier:
        parent = frontier.pop()
        for pid, (ppid, name, state) in table.items():
            if ppid == parent and pid not in found:
                frontier.append(pid)
                if zombies or state != "Z":
                    found[pid] = name
    return found


def reap():
    """Reaps every ended child (orphans handed to this process included)."""
    while True:
        try:
            pid, _ = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            return
        if pid == 0:
            return


def kill_all(pids):
    """Kills them and reaps every child left: an ended server not reaped keeps its name in JACK's
    registry of servers (its pid still answers), and the next server of that name cannot start."""
    for pid in pids:
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    end = time.monotonic() + ENDED
    while descendants(zombies=True) and time.monotonic() < end:
        reap()
        time.sleep(0.05)


def case(name, command, wanted, ready_line=None):
    # The killed harnesses clean up nothing: their temporary files go in a folder removed here.
    scratch = tempfile.mkdtemp(prefix="korvane-killed.")
    try:
        killed_case(name, command, wanted, ready_line, dict(os.environ, TMPDIR=scratch))
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


def killed_case(name, command, wanted, ready_line, env):
    harness = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE if ready_line else subprocess.DEVNULL)
    try:
        running = started(name, harness, wanted, ready_line)
    except TestFailure:
        kill_all(descendants())
        raise
    harness.kill()
    harness.wait()
    end = time.monotonic() + ENDED
    while True:
        # Reaped before it is listed, and a zombie counts as left: one that ends between the two
        # is reaped on the next round, not left behind as the case passes.
        reap()
        left = descendants(zombies=True)
        if not left:
            print("%s: killed with %s running; all ended" % (name, ", ".join(sorted(set(running.values())))))
            return
        if time.monotonic() > end:
            kill_all(left)
            raise TestFailure("%s: still running %d s after the harness was killed: %s" %
                              (name, ENDED, ", ".join("%s (%d)" % (n, p) for p, n in sorted(left.items()))))
        time.sleep(0.05)


def started(name, harness, wanted, ready_line):
    """Waits until the harness runs every command name of `wanted` (and said ready_line, when
    given); returns its descendants then."""
    end = time.monotonic() + STARTED
    ready = ready_line is None
    while True:
        running = descendants()
        if ready and wanted <= set(running.values()):
            return running
        if harness.poll() is not None:
            raise TestFailure("%s: the harness ended (exit %s) before all of %s ran; running: %s" %
                              (name, harness.returncode, sorted(wanted), sorted(running.values())))
        if time.monotonic() > end:
            raise TestFailure("%s: not all of %s ran within %d s; running: %s" %
                              (name, sorted(wanted), STARTED, sorted(running.values())))
        if not ready and select.select([harness.stdout], [], [], 0.1)[0]:
            ready = harness.stdout.readline().decode().strip() == ready_line
        else:
            time.sleep(0.1)


def main(argv):
    if argv[0] == "--hold":
        hold(*argv[1:3])
        return
    program, midi_probe, with_jack, window_manager_test = argv[:4]
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
        raise TestFailure("cannot take in orphans: errno %d" % ctypes.get_errno())
    program_name = os.path.basename(program)[:15]  # the kernel keeps 15 characters of a name
    probe_name = os.path.basename(midi_probe)[:15]
    case("Python harness", [with_jack, sys.executable, os.path.abspath(__file__), "--hold", program, midi_probe],
         {"jackd", "Xvfb", "openbox", program_name, probe_name}, ready_line="held")
    case("shell harness", [with_jack, window_manager_test, program], {"jackd", "Xvfb", "openbox", program_name})


if __name__ == "__main__":
    run(main)
