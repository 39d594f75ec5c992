#!/usr/bin/env python3
"""The harness's JACK MIDI probe (run inside scripts/with-jack): two probe clients, one's output
connected to the other's input; what one sends arrives at the other byte-exact and in order, with
frame times that do not go back and the time it arrived, and a client's ports carry the names it
was given.

Usage: midi_probe_test.py KORVANE_MIDI_PROBE
"""
import subprocess
import time

from harness import MidiProbe, TestFailure, run


def main(argv):
    src = MidiProbe(argv[0], "Src", outputs=["out"])
    sink = MidiProbe(argv[0], "Sink", inputs=["in"])
    try:
        ports = subprocess.run(["jack_lsp"], capture_output=True, text=True, check=True).stdout.split("\n")
        for port in ("Src:out", "Sink:in"):
            if port not in ports:
                raise TestFailure("jack_lsp does not list %s: %s" % (port, ports))
        subprocess.run(["jack_connect", "Src:out", "Sink:in"], check=True)
        # The server takes a new link into the graph at a later cycle than jack_connect returns.
        src.wait_connected("out")
        sink.wait_connected("in")
        messages = ["90 3c 64", "80 3c 00", "b0 07 7f", "f0 7e 7f 06 01 f7"]
        frames = [src.send("out", m) for m in messages]
        got = sink.wait_for_midi("in", messages)
        arrived = [frame for frame, _ in got]
        if arrived != sorted(arrived) or frames != sorted(frames):
            raise TestFailure("frame times go back: sent %s, received %s" % (frames, arrived))
        # Each line carries when its period ran, on this process's monotonic clock.
        before = time.monotonic()
        src.send("out", "90 40 7f")
        (_, data, at, frame_at), = sink.wait_for_any("in")
        if data != bytes.fromhex("90 40 7f") or not before <= at <= time.monotonic():
            raise TestFailure("received %s at %.3f, sent after %.3f" % (data.hex(" "), at, before))
        # ... and the time the server gives its frame, in seconds on JACK's own clock: a second
        # message half a second later is as far from it on both clocks, give or take a period run late.
        time.sleep(0.5)
        src.send("out", "80 40 00")
        (_, _, later, later_frame_at), = sink.wait_for_any("in")
        if abs((later_frame_at - frame_at) - (later - at)) > 0.1:
            raise TestFailure("frames %.3f s apart by the server's times, periods %.3f s apart" %
                              (later_frame_at - frame_at, later - at))
        if sink.received:
            raise TestFailure("stray messages: %s" % sink.received)
    finally:
        src.close()
        sink.close()
    if src.process.returncode != 0 or sink.process.returncode != 0:
        raise TestFailure("a probe did not exit 0")
    print("midi probe test: passed")


if __name__ == "__main__":
    run(main)
