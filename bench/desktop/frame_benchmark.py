#!/usr/bin/env python3
"""Start-up time, CPU time per drawn frame and hidden idle load of the desktop program against
Dear ImGui's own SDL2 + OpenGL3 example, in the same run, on the same private Xvfb display, with
the same window size (1280 x 720) and the same frame probe preloaded into both.

With --routing MIDI_PROBE the measured Korvane frame is a full one instead: 64 routes of 4 inputs
and 4 outputs each over 128 ports (all enabled), with
the routing window, the first route's configuration window and the MIDI ports window open (four
probe clients of 16 inputs and 16 outputs: a client is one endpoint of at most 16 groups).

In that case notes keep flowing into the first route (every 200 ms), so its path view glows and
every frame changes: the program presents only frames that differ from the last one, and an
untouched window would present almost none.

With --full-demo the example's demo window is seeded (its imgui.ini) to cover the whole drawing
area, so both programs fill the same area with window content.

Run beside a JACK server (scripts/with-jack). Usage:
  frame_benchmark.py KORVANE IMGUI_EXAMPLE FRAME_PROBE_SO [ROUNDS] [--routing MIDI_PROBE] [--full-demo]
                     [--pointer-sweep] [--screenshots FOLDER]

With --pointer-sweep the pointer moves over the drawing area every 20 ms in both programs' runs
(PointerSweep), so every frame of the program changes and is drawn.

With --screenshots FOLDER the screen as each program's span of frames ends is kept there
(korvane-N.png, example-N.png for round N), to see what was measured.
"""
import json
import os
import signal
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "desktop"))
import x_windows  # noqa: E402
import xwd_to_png  # noqa: E402
from children import popen  # noqa: E402


def start_xvfb(work, fbdir=None):
    read_fd, write_fd = os.pipe()
    dump = ["-fbdir", fbdir] if fbdir else []
    xvfb = popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1400x900x24", "-nolisten", "tcp", "-noreset"] + dump,
                 death_signal=signal.SIGTERM, pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_fd)
    display = os.read(read_fd, 16).decode().strip()
    os.close(read_fd)
    return xvfb, ":" + display


def probe_run(command, env, probe_file, span_wait=30.0, screenshot=None):
    """Start-up and the probe's span of frames. A program that presents only changed frames may
    not present the span within span_wait seconds of its first frame: then only start-up is
    reported (the per-frame figures are NaN). With screenshot (a PNG path), the screen as the
    span ends is kept there."""
    first = probe_file + ".first"
    for path in (probe_file, first):
        if os.path.exists(path):
            os.remove(path)
    start = time.monotonic_ns()
    process = popen(command, env=dict(env, KORVANE_FRAME_PROBE_FIRST=first), cwd=os.path.dirname(probe_file),
                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    first_seen = None
    while not os.path.exists(probe_file) or os.path.getsize(probe_file) == 0:
        if process.poll() is not None:
            raise RuntimeError("%s ended before the probe completed" % command[0])
        if first_seen is None and os.path.exists(first) and os.path.getsize(first) > 0:
            first_seen = time.monotonic()
        if first_seen is not None and time.monotonic() - first_seen > span_wait:
            break
        time.sleep(0.05)
    time.sleep(0.05)
    if screenshot:
        xwd_to_png.ScreenDump(os.path.join(os.path.dirname(probe_file), "Xvfb_screen0")).write_png(screenshot)
    complete = os.path.exists(probe_file) and os.path.getsize(probe_file) > 0
    values = dict(line.split() for line in open(probe_file if complete else first))
    process.terminate()
    process.wait()
    nan = float("nan")
    return {
        "startup_ms": (int(values["first_frame_monotonic_ns"]) - start) / 1e6,
        "cpu_us_per_frame": int(values["cpu_ns_per_frame"]) / 1e3 if complete else nan,
        "wall_us_per_frame": int(values["wall_ns_per_frame"]) / 1e3 if complete else nan,
        "late_frames": int(values.get("late_frames", 0)),
    }


def first_frame_run(command, env, work, settle=2.0):
    """Starts the program, waits for its first presented frame and a little more, and ends it
    (SIGTERM: the orderly shut-down saves every file). An untouched window presents only frames
    that changed, so the probe's span of frames is not waited for."""
    first = os.path.join(work, "first-frame.txt")
    if os.path.exists(first):
        os.remove(first)
    process = popen(command, env=dict(env, KORVANE_FRAME_PROBE_FIRST=first), cwd=work,
                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    while not os.path.exists(first) or os.path.getsize(first) == 0:
        if process.poll() is not None:
            raise RuntimeError("%s ended before its first frame" % command[0])
        time.sleep(0.05)
    time.sleep(settle)
    process.terminate()
    process.wait()


class ActivityFeed:
    """Keeps notes flowing into the first route's inputs (the first probe client's outputs), so the
    route configuration's path glows and every frame of the program changes: a drawn frame each
    refresh period, as while the user plays. Also drains every probe client's output."""

    def __init__(self, clients, ports=4, interval=0.2):
        import threading
        self.clients, self.ports, self.interval = clients, ports, interval
        self.running = True
        self.threads = [threading.Thread(target=self._drain, args=(c,), daemon=True) for c in clients]
        self.threads.append(threading.Thread(target=self._feed, daemon=True))
        for thread in self.threads:
            thread.start()

    def _drain(self, client):
        for _ in client.stdout:
            pass

    def _feed(self):
        note = 0
        while self.running:
            for port in range(self.ports):
                on = "90" if note % 2 == 0 else "80"
                try:
                    self.clients[0].stdin.write("send out%d %s 3c 40\n" % (port + 1, on))
                    self.clients[0].stdin.flush()
                except (BrokenPipeError, ValueError):
                    return
            note += 1
            time.sleep(self.interval)

    def stop(self):
        self.running = False
        self.threads[-1].join()


class PointerSweep:
    """Moves the pointer over the drawing area (XTest through xdotool) every 20 ms, across rows and
    knobs, so the hovered item changes and a program that presents only changed frames draws them
    all, as while the user works in its windows. Used for both programs alike."""

    def __init__(self, display):
        import threading
        self.display, self.running = display, True
        self.thread = threading.Thread(target=self._sweep, daemon=True)
        self.thread.start()

    def _sweep(self):
        env = dict(os.environ, DISPLAY=self.display)
        points = [(x, y) for x in (120, 420, 760, 1100) for y in range(90, 700, 13)]
        while self.running:
            for x, y in points:
                if not self.running:
                    return
                subprocess.run(["xdotool", "mousemove", str(x), str(y)], env=env, capture_output=True)
                time.sleep(0.02)

    def stop(self):
        self.running = False
        self.thread.join()


def process_cpu_seconds(pid):
    fields = open("/proc/%d/stat" % pid).read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def idle_run(command, env, probe_file, display, seconds=10.0):
    if os.path.exists(probe_file):
        os.remove(probe_file)
    process = popen(command, env=dict(env, KORVANE_FRAME_PROBE_FIRST=probe_file),
                    cwd=os.path.dirname(probe_file), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    while not os.path.exists(probe_file) or os.path.getsize(probe_file) == 0:
        if process.poll() is not None:
            raise RuntimeError("the program ended early")
        time.sleep(0.05)
    if x_windows.act("unmap", "Korvane", display) != 1:
        raise RuntimeError("the program's window was not found")
    time.sleep(1.0)  # the loop notices the hidden window
    cpu0, wall0 = process_cpu_seconds(process.pid), time.monotonic()
    time.sleep(seconds)
    cpu1, wall1 = process_cpu_seconds(process.pid), time.monotonic()
    process.terminate()
    process.wait()
    return 100.0 * (cpu1 - cpu0) / (wall1 - wall0)


def app_data_folder(work):
    """A fresh application data folder in which Korvane starts as on every later start."""
    data = tempfile.mkdtemp(dir=work)
    folder = os.path.join(data, "Korvane")
    os.makedirs(folder)
    # The same client size as the example's window.
    json.dump({"flags": 0, "showCmd": 1, "minPosition": {"x": -1, "y": -1}, "maxPosition": {"x": -1, "y": -1},
               "normalPosition": {"left": 60, "top": 60, "right": 1340, "bottom": 780}},
              open(os.path.join(folder, "window.json"), "w"))
    # The welcome dialog (and its full-window dimming) shows on the first start only when the user
    # keeps it; the update check stays off so no run reaches the real feed.
    json.dump({"settings": {"hideWelcomeOnStartup": True, "checkForUpdatesOnStartup": False}},
              open(os.path.join(folder, "settings.json"), "w"))
    return data


ROUTES, PORTS_PER_ROUTE, PROBE_PORTS, PROBE_CLIENTS = 64, 4, 64, 4


def start_bench_clients(midi_probe):
    """The 128 probe ports: a client is one endpoint of at most 16 groups each way, so four
    clients of 16 inputs and 16 outputs."""
    clients = []
    for client in range(PROBE_CLIENTS):
        ports = []
        for n in range(PROBE_PORTS // PROBE_CLIENTS):
            ports += ["--input", "in%d" % (n + 1), "--output", "out%d" % (n + 1)]
        clients.append(popen([midi_probe, "Bench%d" % (client + 1)] + ports,
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True))
        if not clients[-1].stdout.readline().startswith("ready"):
            raise RuntimeError("a probe client did not start")
    return clients


def stop_bench_clients(clients):
    for client in clients:
        client.stdin.close()
        client.wait()


def routing_data_folder(work, korvane, env):
    """A data folder with every probe port known and enabled, 64 routes over them and the three
    windows open. The ports' ids are the program's own: a first run finds and saves them."""
    data = app_data_folder(work)
    folder = os.path.join(data, "Korvane")
    # The first run finds the ports at start and saves them when it ends.
    first_frame_run([korvane], dict(env, LOCALAPPDATA=data), work)
    config = os.path.join(folder, "config.json")
    document = json.load(open(config))
    bench = [p for p in document["ports"] if p["endpointName"].startswith("Bench") or "Bench:" in p["name"]]
    if len(bench) < 2 * PROBE_PORTS:
        raise RuntimeError("the program saved %d of the probe's ports" % len(bench))
    for port in bench:
        port["enabled"] = True
    json.dump(document, open(config, "w"))
    inputs = [p["uniqueId"] for p in bench if p["direction"] == 1]
    outputs = [p["uniqueId"] for p in bench if p["direction"] == 2]
    routes = []
    for n in range(ROUTES):
        pick = lambda ids: [ids[(n * PORTS_PER_ROUTE + k) % len(ids)] for k in range(PORTS_PER_ROUTE)]
        routes.append({"uniqueId": 1000 + n, "name": "Route %d" % (n + 1), "enabled": True,
                       "inputs": pick(inputs), "outputs": pick(outputs)})
    os.makedirs(os.path.join(folder, "presets"), exist_ok=True)
    json.dump({"routes": routes}, open(os.path.join(folder, "presets", "Bench.routes.json"), "w"))
    settings = json.load(open(os.path.join(folder, "settings.json")))
    settings["settings"]["startupRoutePreset"] = "Bench"
    json.dump(settings, open(os.path.join(folder, "settings.json"), "w"))
    editor = json.load(open(os.path.join(folder, "editor.json")))
    editor.update({"routingVisible": True, "portsVisible": True, "keyboardVisible": False,
                   "routeStates": [[1000, {"configurationVisible": True}]]})
    json.dump(editor, open(os.path.join(folder, "editor.json"), "w"))
    return data


def main():
    arguments = sys.argv[1:]
    midi_probe = None
    if "--routing" in arguments:
        at = arguments.index("--routing")
        midi_probe = os.path.abspath(arguments[at + 1])
        del arguments[at:at + 2]
    full_demo = "--full-demo" in arguments
    if full_demo:
        arguments.remove("--full-demo")
    shots = None
    if "--screenshots" in arguments:
        at = arguments.index("--screenshots")
        shots = os.path.abspath(arguments[at + 1])
        os.makedirs(shots, exist_ok=True)
        del arguments[at:at + 2]
    sweep = "--pointer-sweep" in arguments
    if sweep:
        arguments.remove("--pointer-sweep")
    korvane, example, probe = (os.path.abspath(p) for p in arguments[0:3])
    rounds = int(arguments[3]) if len(arguments) > 3 else 3
    with tempfile.TemporaryDirectory() as work:
        xvfb, display = start_xvfb(work, work if shots else None)
        try:
            probe_file = os.path.join(work, "probe.txt")
            base = dict(os.environ, DISPLAY=display, LD_PRELOAD=probe, KORVANE_FRAME_PROBE=probe_file,
                        XDG_RUNTIME_DIR=work, HOME=work)
            if sweep:
                # A frame is presented only when the pointer changed what it hovers: 120 of them.
                base["KORVANE_FRAME_PROBE_SPAN"] = "120"
            results = {"korvane": [], "example": []}
            if full_demo:
                # The example reads imgui.ini from its working folder (Korvane keeps its own ui.ini).
                with open(os.path.join(work, "imgui.ini"), "w") as ini:
                    ini.write("[Window][Dear ImGui Demo]\nPos=0,0\nSize=1280,720\nCollapsed=0\n\n")
            bench_clients = []
            if midi_probe:
                bench_clients = start_bench_clients(midi_probe)
                routing_data = routing_data_folder(work, korvane, base)
                feed = ActivityFeed(bench_clients)
            pointer = PointerSweep(display) if sweep else None
            for round_number in range(rounds):
                shot = (lambda name: os.path.join(shots, "%s-%d.png" % (name, round_number + 1))) if shots else (lambda name: None)
                data = routing_data if midi_probe else app_data_folder(work)
                # A loaded machine's software renderer draws the 64-route frame at some 15 to 25
                # frames a second: the span of 600 frames takes longer than an unchanged window's.
                results["korvane"].append(probe_run([korvane], dict(base, LOCALAPPDATA=data), probe_file,
                                                    span_wait=120.0 if midi_probe else 30.0,
                                                    screenshot=shot("korvane")))
                results["example"].append(probe_run([example], base, probe_file, screenshot=shot("example")))
            if pointer is not None:
                pointer.stop()
            idle = None if midi_probe else idle_run([korvane], dict(base, LOCALAPPDATA=app_data_folder(work)),
                                                    probe_file, display)
            if bench_clients:
                feed.stop()
            stop_bench_clients(bench_clients)
        finally:
            xvfb.terminate()
            xvfb.wait()
    summary = {}
    for name, runs in results.items():
        summary[name] = {key: statistics.median(run[key] for run in runs) for key in runs[0]}
    for name in ("korvane", "example"):
        s = summary[name]
        print("%-8s start-up to first frame %8.1f ms   CPU per frame %8.1f us   wall per frame %8.1f us" %
              (name, s["startup_ms"], s["cpu_us_per_frame"], s["wall_us_per_frame"]))
    print("ratios: start-up %.2fx (limit 2x), CPU per frame %.2fx (limit 1.5x)" %
          (summary["korvane"]["startup_ms"] / summary["example"]["startup_ms"],
           summary["korvane"]["cpu_us_per_frame"] / summary["example"]["cpu_us_per_frame"]))
    if idle is not None:
        print("hidden window: the whole program uses %.2f %% of a core (limit 1 %%)" % idle)


if __name__ == "__main__":
    main()
