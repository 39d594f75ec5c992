#!/usr/bin/env python3
"""The visualizer window's frame fed with note events against the same window idle, and frames
dropped at 60 Hz against Dear ImGui's SDL2 + OpenGL3 example (frame_benchmark.py's method: the
same preloaded frame probe, CPU and wall time over frames 60 to 660, 1280 x 720, one private
Xvfb display).

Korvane starts with only the visualizer open (its first-use place) and one route from a probe
client's output to its input. "fed": the probe sends RATE note events a second (note-on and
note-off in turn, notes and velocities cycling) for the whole measured span; "idle": nothing is
sent. A frame counts as dropped when the span's wall time exceeds 600 periods of 60 Hz: dropped =
600 x (wall per frame / 16.67 ms - 1), the example paced to 60 Hz by the probe as the program
paces itself. Late frames: frames presented more than 1.5 periods of 60 Hz after the one before
(each at least one dropped 60 Hz frame), counted by the probe.

Run beside a JACK server (scripts/with-jack). Usage:
  visualizer_benchmark.py KORVANE IMGUI_EXAMPLE FRAME_PROBE_SO MIDI_PROBE [ROUNDS] [RATE]
"""
import json
import os
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from frame_benchmark import app_data_folder, probe_run, start_xvfb  # noqa: E402
from children import popen  # noqa: E402

PERIOD_60HZ_US = 1e6 / 60
SPAN = 600


def fnv1a64(text):
    value = 0xCBF29CE484222325
    for byte in text.encode():
        value = ((value ^ byte) * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
    return value


def jack_port(full_name, direction):
    """The id and config.json record the program gives a JACK MIDI port (direction 1: the
    program's input, 2: its output)."""
    endpoint = "jack:" + full_name
    unique_id = fnv1a64("%s:0:%d" % (endpoint, direction))
    client, _, port = full_name.partition(":")
    return unique_id, {"uniqueId": unique_id, "endpointName": client, "name": port, "endpointId": endpoint,
                       "direction": direction, "group": 0, "available": True, "enabled": True}


def visualizer_data_folder(work, client):
    data = app_data_folder(work)
    folder = os.path.join(data, "Korvane")
    in_id, in_port = jack_port(client + ":out", 1)
    out_id, out_port = jack_port(client + ":in", 2)
    json.dump({"ports": [in_port, out_port]}, open(os.path.join(folder, "config.json"), "w"))
    os.makedirs(os.path.join(folder, "presets"))
    json.dump({"routes": [{"uniqueId": 9001, "name": "Fed", "inputs": [in_id], "outputs": [out_id]}]},
              open(os.path.join(folder, "presets", "Fed.routes.json"), "w"))
    settings = json.load(open(os.path.join(folder, "settings.json")))
    settings["settings"]["startupRoutePreset"] = "Fed"
    json.dump(settings, open(os.path.join(folder, "settings.json"), "w"))
    json.dump({"visualizerVisible": True, "keyboardVisible": False, "portsVisible": False, "routingVisible": False,
               "globalScaleVisible": False}, open(os.path.join(folder, "editor.json"), "w"))
    return data


class Feeder:
    """Sends `rate` note events a second through the probe while running; counts what came back."""

    def __init__(self, probe, rate):
        self.probe, self.rate = probe, rate
        self.running = False
        self.sent = 0
        self.received = 0
        threading.Thread(target=self._count, daemon=True).start()

    def _count(self):
        for line in self.probe.stdout:
            if line.startswith("recv "):
                self.received += 1

    def _feed(self):
        start = time.monotonic()
        n = 0
        while self.running:
            due = int((time.monotonic() - start) * self.rate)
            lines = []
            while n < due:
                note, velocity = n // 2 % 128, 1 + n // 2 % 127
                lines.append("send out %02x %02x %02x\n" % (0x90 if n % 2 == 0 else 0x80, note,
                                                              velocity if n % 2 == 0 else 0))
                n += 1
            if lines:
                self.probe.stdin.write("".join(lines))
                self.probe.stdin.flush()
            time.sleep(0.002)
        self.sent += n

    def __enter__(self):
        self.running = True
        self.thread = threading.Thread(target=self._feed, daemon=True)
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.running = False
        self.thread.join()
        return False


def dropped(run):
    return max(0.0, SPAN * (run["wall_us_per_frame"] / PERIOD_60HZ_US - 1.0))


def main():
    korvane, example, frame_probe, midi_probe = (os.path.abspath(p) for p in sys.argv[1:5])
    rounds = int(sys.argv[5]) if len(sys.argv) > 5 else 3
    rate = int(sys.argv[6]) if len(sys.argv) > 6 else 10000
    results = {"idle": [], "fed": [], "example": []}
    fed_counts = []
    with tempfile.TemporaryDirectory() as work:
        xvfb, display = start_xvfb(work)
        probe = popen([midi_probe, "Feed", "--output", "out", "--input", "in"], stdin=subprocess.PIPE,
                      stdout=subprocess.PIPE, text=True, bufsize=1)
        try:
            ready = probe.stdout.readline()
            if not ready.startswith("ready "):
                raise RuntimeError("the probe client did not start")
            client = ready.split(" ", 1)[1].strip()
            probe_file = os.path.join(work, "probe.txt")
            base = dict(os.environ, DISPLAY=display, LD_PRELOAD=frame_probe, KORVANE_FRAME_PROBE=probe_file,
                        XDG_RUNTIME_DIR=work, HOME=work)
            feeder = Feeder(probe, rate)
            for _ in range(rounds):
                env = dict(base, LOCALAPPDATA=visualizer_data_folder(work, client))
                results["idle"].append(probe_run([korvane], env, probe_file))
                env = dict(base, LOCALAPPDATA=visualizer_data_folder(work, client))
                sent0, received0 = feeder.sent, feeder.received
                with feeder:
                    started = time.monotonic()
                    results["fed"].append(probe_run([korvane], env, probe_file))
                    seconds = time.monotonic() - started
                fed_counts.append((feeder.sent - sent0, feeder.received - received0, seconds))
                results["example"].append(probe_run([example], dict(base, KORVANE_FRAME_PROBE_PACE_HZ="60"),
                                                     probe_file))
        finally:
            probe.stdin.write("quit\n")
            probe.stdin.flush()
            probe.wait()
            xvfb.terminate()
            xvfb.wait()
    median = {name: {key: statistics.median(run[key] for run in runs) for key in runs[0]} for name, runs in results.items()}
    for name in ("idle", "fed", "example"):
        m = median[name]
        print("%-8s CPU per frame %8.1f us   wall per frame %8.1f us   dropped at 60 Hz %6.1f of %d   late frames %s" %
              (name, m["cpu_us_per_frame"], m["wall_us_per_frame"], statistics.median(dropped(r) for r in results[name]),
               SPAN, ", ".join(str(r["late_frames"]) for r in results[name])))
    for sent, received, seconds in fed_counts:
        print("fed run: %d events sent in %.1f s (%.0f a second), %d came back through the route" %
              (sent, seconds, sent / seconds, received))
    print("ratio fed / idle CPU per frame %.2f (limit 1.5)" %
          (median["fed"]["cpu_us_per_frame"] / median["idle"]["cpu_us_per_frame"]))


if __name__ == "__main__":
    main()
