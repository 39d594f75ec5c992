#!/usr/bin/env python3
"""What the desktop program costs while nobody touches it, against baselines started beside it in
the same run on the same private Xvfb display (Mesa's software renderer, no vertical sync):

  shown:  the program's window shown and untouched, against Dear ImGui's own SDL2 + OpenGL3
          example paced the same way (the frame probe paces it to 60 Hz, the rate the program
          falls back to where the display states none); both run at once, CPU per second each.
  hidden: the program's window hidden, against a bare C JACK client with the same MIDI ports
          (the program's ports as jack_lsp lists them); both run at once, % of a core each, and
          the program's threads one by one.

With --routing MIDI_PROBE the program holds 64 routes of 4 inputs and 4 outputs over 128 enabled
probe ports, with the routing window, the first route's configuration and the MIDI ports window
open (frame_benchmark.py's set-up); the bare client then registers the same ports as the program.
The example's demo window then covers the whole drawing area, as the program's windows do.

Run beside a JACK server (scripts/with-jack). Usage:
  idle_benchmark.py KORVANE IMGUI_EXAMPLE FRAME_PROBE_SO BARE_JACK_CLIENT [SECONDS] [--before OLD_KORVANE]
                    [--routing MIDI_PROBE] [--hidden-only]
"""
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "desktop"))
import frame_benchmark  # noqa: E402
import x_windows  # noqa: E402
from children import popen  # noqa: E402


def cpu_seconds(pid):
    return frame_benchmark.process_cpu_seconds(pid)


def thread_seconds(pid):
    threads = {}
    for tid in os.listdir("/proc/%d/task" % pid):
        try:
            text = open("/proc/%d/task/%s/stat" % (pid, tid)).read()
        except OSError:
            continue
        name = text[text.index("(") + 1:text.rindex(")")]
        fields = text.rsplit(")", 1)[1].split()
        threads["%s/%s" % (name, tid)] = (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
    return threads


def measure(pids, seconds):
    """% of a core per pid over the same span, and the first pid's threads."""
    before = {pid: cpu_seconds(pid) for pid in pids}
    threads0 = thread_seconds(pids[0])
    wall0 = time.monotonic()
    time.sleep(seconds)
    wall = time.monotonic() - wall0
    after = {pid: cpu_seconds(pid) for pid in pids}
    threads1 = thread_seconds(pids[0])
    per_thread = {name: 100.0 * (threads1[name] - threads0.get(name, 0.0)) / wall for name in threads1}
    return [100.0 * (after[pid] - before[pid]) / wall for pid in pids], per_thread


def wait_for_window(title, display, deadline=60.0):
    """Waits until a window whose title starts with title is mapped (xdotool)."""
    end = time.monotonic() + deadline
    while time.monotonic() < end:
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^" + title],
                               env=dict(os.environ, DISPLAY=display), capture_output=True, text=True)
        if found.stdout.strip():
            return
        time.sleep(0.1)
    raise RuntimeError("no window titled %s on %s" % (title, display))


def start(command, env, work):
    log = open(os.path.join(work, os.path.basename(command[0]) + ".log"), "w")
    return popen(command, env=env, cwd=work, stdout=log, stderr=subprocess.STDOUT)


def stop(*processes):
    for process in processes:
        process.terminate()
    for process in processes:
        process.wait()


def jack_ports(client_prefix):
    listing = subprocess.run(["jack_lsp", "-p"], capture_output=True, text=True, check=True).stdout.splitlines()
    ports, name = [], None
    for line in listing:
        if not line.startswith("\t"):
            name = line.strip() if line.startswith(client_prefix) else None
        elif name is not None and "properties:" in line:
            direction = "in" if "input" in line else "out"
            ports.append("%s:%s" % (direction, name.split(":", 1)[1]))
    return ports


def jack_connections(client_prefix):
    """The connections of the client's ports: (its port's short name, the other port's full name)."""
    listing = subprocess.run(["jack_lsp", "-c"], capture_output=True, text=True, check=True).stdout.splitlines()
    pairs, name = [], None
    for line in listing:
        if not line[:1].isspace():
            name = line.strip() if line.startswith(client_prefix) else None
        elif name is not None:
            pairs.append((name.split(":", 1)[1], line.strip()))
    return pairs


def connect_like(bare_name, ports, pairs):
    """Connects the bare client's ports to the same other ports as the program's."""
    inputs = {p.split(":", 1)[1] for p in ports if p.startswith("in:")}
    for short, other in pairs:
        mine = "%s:%s" % (bare_name, short)
        source, destination = (other, mine) if short in inputs else (mine, other)
        subprocess.run(["jack_connect", source, destination], capture_output=True)


def wait_for_first_frame(process, first, deadline=120.0):
    """Waits until the preloaded frame probe noted the program's first presented frame."""
    end = time.monotonic() + deadline
    while time.monotonic() < end:
        if os.path.exists(first) and os.path.getsize(first) > 0:
            return
        if process.poll() is not None:
            break
        time.sleep(0.1)
    raise RuntimeError("the program presented no frame")


def start_korvane(korvane, probe, base, work, data):
    """The program with the frame probe preloaded only to note its first frame (no pacing)."""
    first = os.path.join(work, "korvane-first-frame.txt")
    if os.path.exists(first):
        os.remove(first)
    process = start([korvane], dict(base, LOCALAPPDATA=data, LD_PRELOAD=probe, KORVANE_FRAME_PROBE_FIRST=first), work)
    return process, first


def shown_run(korvane, example, probe, base, work, display, seconds, data):
    k, first = start_korvane(korvane, probe, base, work, data)
    e = start([example], dict(base, LD_PRELOAD=probe, KORVANE_FRAME_PROBE_PACE_HZ="60",
                              KORVANE_FRAME_PROBE=os.path.join(work, "p.txt")), work)
    try:
        try:
            wait_for_first_frame(k, first)
        except RuntimeError:
            print(open(os.path.join(work, os.path.basename(korvane) + ".log")).read()[-4000:], file=sys.stderr)
            raise
        try:
            wait_for_window("Dear ImGui", display)
        except RuntimeError:
            print(open(os.path.join(work, os.path.basename(example) + ".log")).read(), file=sys.stderr)
            raise
        time.sleep(2.0)  # past start-up
        (ks, es), _ = measure([k.pid, e.pid], seconds)
    finally:
        stop(k, e)
    return ks, es


def hidden_run(korvane, bare, probe, base, work, display, seconds, data):
    k, first = start_korvane(korvane, probe, base, work, data)
    b = None
    try:
        wait_for_first_frame(k, first)
        time.sleep(2.0)  # the JACK session and its ports are up
        if x_windows.act("unmap", "Korvane", display) != 1:
            raise RuntimeError("the program's window was not found")
        ports = jack_ports("Korvane")
        b = start([bare, "bare-baseline"] + ports, base, work)
        time.sleep(2.0)  # both settled
        (kh, bh), threads = measure([k.pid, b.pid], seconds)
        # Then the bare client's ports connected as the program's are: a connected port joins the
        # server's graph and its buffers come from its peers, which an unconnected one never does.
        pairs = jack_connections("Korvane:")
        connected = None
        if pairs:
            connect_like("bare-baseline", ports, pairs)
            time.sleep(2.0)
            (kc, bc), _ = measure([k.pid, b.pid], seconds)
            connected = (kc, bc, len(pairs))
    finally:
        stop(*[p for p in (k, b) if p is not None])
    return kh, bh, threads, ports, connected


def main():
    args = sys.argv[1:]
    before = None
    if "--before" in args:
        i = args.index("--before")
        before = os.path.abspath(args[i + 1])
        del args[i:i + 2]
    midi_probe = None
    if "--routing" in args:
        i = args.index("--routing")
        midi_probe = os.path.abspath(args[i + 1])
        del args[i:i + 2]
    hidden_only = "--hidden-only" in args
    if hidden_only:
        args.remove("--hidden-only")
    korvane, example, probe, bare = (os.path.abspath(p) for p in args[:4])
    seconds = float(args[4]) if len(args) > 4 else 10.0
    with tempfile.TemporaryDirectory() as work:
        xvfb, display = frame_benchmark.start_xvfb(work)
        try:
            # Only the example gets the probe (its pacing); the program paces itself.
            base = dict(os.environ, DISPLAY=display, XDG_RUNTIME_DIR=work, HOME=work)
            base.pop("DBUS_SESSION_BUS_ADDRESS", None)
            rows = []
            clients = frame_benchmark.start_bench_clients(midi_probe) if midi_probe else []
            if midi_probe:
                with open(os.path.join(work, "imgui.ini"), "w") as ini:
                    ini.write("[Window][Dear ImGui Demo]\nPos=0,0\nSize=1280,720\nCollapsed=0\n\n")
            try:
                for name, program in (("before", before), ("after", korvane)):
                    if program is None:
                        continue
                    if midi_probe:
                        data = frame_benchmark.routing_data_folder(work, program, dict(base, LD_PRELOAD=probe))
                    else:
                        data = frame_benchmark.app_data_folder(work)
                    shown, example_shown = (float("nan"), float("nan")) if hidden_only else \
                        shown_run(program, example, probe, base, work, display, seconds, data)
                    hidden, bare_hidden, threads, ports, connected = hidden_run(program, bare, probe, base, work, display,
                                                                                seconds, data)
                    rows.append((name, shown, example_shown, hidden, bare_hidden, threads, ports, connected))
            finally:
                frame_benchmark.stop_bench_clients(clients)
        finally:
            xvfb.terminate()
            xvfb.wait()
    for name, shown, example_shown, hidden, bare_hidden, threads, ports, connected in rows:
        print("%-6s shown: Korvane %6.1f %% of a core, ImGui example paced to 60 Hz %6.1f %%: ratio %.2f (limit 0.5)" %
              (name, shown, example_shown, shown / example_shown))
        print("%-6s hidden: Korvane %5.2f %% of a core, bare JACK client (%d ports) %5.2f %%: ratio %.2f (limit 1.2)" %
              (name, hidden, len(ports), bare_hidden, hidden / bare_hidden))
        if connected is not None:
            print("%-6s hidden, the bare client's ports connected alike (%d connections): Korvane %5.2f %%, bare %5.2f %%: "
                  "ratio %.2f (limit 1.2)" % (name, connected[2], connected[0], connected[1], connected[0] / connected[1]))
        for thread, share in sorted(threads.items(), key=lambda item: -item[1]):
            if share >= 0.005:
                print("         %-28s %5.2f %%" % (thread, share))


if __name__ == "__main__":
    main()
