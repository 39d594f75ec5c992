"""End-to-end harness for the desktop program: a private Xvfb display, the program started with an
application data folder the test seeds, real input, screen and file probes, and JACK MIDI probe
clients. Every wait polls with a generous deadline; nothing waits a fixed time.

    from harness import Desktop, Colors
    with Desktop(program, screenshot_folder) as desk:          # Xvfb up, empty data folder
        desk.seed_json("settings.json", {"settings": {"hideWelcomeOnStartup": True}})
        desk.seed_layout({"Routing###Routing": (20, 40, 600, 400)})  # ui.ini: window places
        desk.start()                                           # the program, window at ORIGIN
        desk.click(277, 118, hover=Colors.HOVERED)             # waits until the target is ready
        desk.type_text("Src")                                  # typing into a focused filter
        desk.drag(x, y, 0, -8, drawn=lambda screen: ...)       # released once the drag is drawn
        desk.wait_for_json("config.json", lambda doc: ..., "ports saved")
        src = desk.midi_probe("Src", outputs=["out"])          # a JACK client of its own
        src.send("out", "90 3c 64");  sink.wait_for_midi("in", "90 3c 64")
        desk.close_window(); desk.wait_for_exit()

Coordinates are screen pixels; with no window manager the program's window sits at ORIGIN (the
seeded or default placement), so a window seeded through ui.ini at (x, y) appears at
ORIGIN + (x, y) and its widgets at constant places.

Clicks: the pointer moves by real motion events (XTest, as a mouse does; a warped pointer can
leave the SDL back end with the previous position), then the click waits until the target shows
`hover` (the program has seen the pointer there and drawn the target in its place) and its
surroundings are the same in two consecutive screens (nothing still moving or opening), and only
then presses. A slow machine makes the waits longer, never the test wrong.
"""
import ctypes
import json
import os
import queue
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import x_windows  # noqa: E402
from children import popen  # noqa: E402
from xwd_to_png import ScreenDump  # noqa: E402

ORIGIN = (100, 100)
CLIENT_SIZE = (1280, 800)
DEADLINE = 90.0  # seconds; generous for a loaded machine and a sanitizer build
PROGRAM_OUTPUT = "--- program output ---"


def rgb(color, dim=1.0):
    return tuple(round(c * dim * 255) for c in color)


class Colors:
    """The dark theme's colours as drawn (0-255)."""
    MENU_BAR = rgb((0.13, 0.136, 0.153))
    WINDOW_BG = rgb((0.09, 0.095, 0.11))
    POPUP_BG = rgb((0.145, 0.151, 0.17))
    TITLE_ACTIVE = rgb((0.145, 0.151, 0.17))
    CONTROL = rgb((0.155, 0.165, 0.19))          # buttons, frames
    HOVERED = rgb((0.24, 0.26, 0.3))             # a hovered button, menu item, selectable
    ACTIVE = rgb((0.205, 0.22, 0.255))           # a pressed button
    ACCENT = None                                # the user's accent: read it from settings if needed
    KNOB_HOVERED = rgb((0.2832, 0.3026, 0.342))  # a hovered knob's inner disc

    @staticmethod
    def dimmed(color, dim=0.55):
        """A colour under a modal's dimming (0.45 black)."""
        return tuple(round(c * dim) for c in color)


def _crc32c_table():
    table = []
    for n in range(256):
        c = n
        for _ in range(8):
            c = (c >> 1) ^ 0x82F63B78 if c & 1 else c >> 1
        table.append(c)
    return table


_CRC32C = _crc32c_table()


def imgui_hash(part, seed):
    """Dear ImGui's id of one path part under `seed` (its CRC-32C): a text hashed as ImHashStr (a
    "###" starts it again from the seed), an integer as PushID(int) hashes it."""
    if isinstance(part, int):
        data = struct.pack("<I", part & 0xFFFFFFFF)  # PushID(static_cast<int>(id)) keeps the low bits
    else:
        data = part.encode()
        restart = data.rfind(b"###")
        data = data[restart:] if restart >= 0 else data
    crc = ~seed & 0xFFFFFFFF
    for byte in data:
        crc = (crc >> 8) ^ _CRC32C[(crc ^ byte) & 0xFF]
    return ~crc & 0xFFFFFFFF


_HASHES = {}


def _hash(part, seed):
    key = (part, seed)
    if key not in _HASHES:
        _HASHES[key] = imgui_hash(part, seed)
    return _HASHES[key]


def imgui_id(window, *path):
    """The id of the item reached from window `window` (its ImGui name) through every level of
    `path`: the labels and PushID values on the id stack, the item's own label last."""
    seed = _hash(window, 0)
    for part in path:
        seed = _hash(part, seed)
    return seed


def path_matches(ids, window, path, whole=True):
    """Whether an item's id path (`ids`, as the program reports it: every window's id stack from
    the outermost in, the item's id last) leads through window `window` and the parts of `path` in
    order, the last part giving the item. Levels between them (child windows, tables, pushed ids)
    may be left out; each part is hashed from an id at or after the previous part's."""
    if not path:
        return ids[-1] == _hash(window, 0) if whole else _hash(window, 0) in ids
    try:
        at = ids.index(_hash(window, 0))
    except ValueError:
        return False
    for n, part in enumerate(path):
        last = whole and n == len(path) - 1
        found = None
        for j in ([len(ids) - 1] if last else range(at + 1, len(ids))):
            if any(_hash(part, ids[k]) == ids[j] for k in range(at, j)):
                found = j
                break
        if found is None:
            return False
        at = found
    return True


class Item:
    """One ImGui item of a frame, on the screen: rect and its visible part are (x0, y0, x1, y1)."""

    def __init__(self, record):
        self.id, self.label, self.window = record["id"], record["label"], record["window"]
        self.rect = tuple(round(v) for v in record["rect"])
        clip = record["clip"]
        self.visible = (max(self.rect[0], round(clip[0])), max(self.rect[1], round(clip[1])),
                        min(self.rect[2], round(clip[2])), min(self.rect[3], round(clip[3])))
        self.disabled = record["disabled"]
        self.hidden = record["hidden"]
        self.text = record["text"]  # a text field's text while it is being edited
        self.hovered = record["hovered"]  # the program saw the pointer over it in that frame
        self.path = record["path"]

    @property
    def shown(self):
        x0, y0, x1, y1 = self.visible
        return not self.hidden and x1 - x0 >= 2 and y1 - y0 >= 2

    @property
    def center(self):
        x0, y0, x1, y1 = self.visible
        return ((x0 + x1) // 2, (y0 + y1) // 2)

    def _disc_diameter(self):
        # The disc is the square at the top of a knob item, above its caption (diameters at scale
        # 1: 84, 48, 36; a caption adds 24).
        for d in (84, 48, 36):
            if d <= self.width + 1 and (abs(self.height - d) <= 1 or abs(self.height - d - 24) <= 1):
                return d
        return min(self.width, self.height)

    @property
    def disc(self):
        """A knob's disc centre."""
        return ((self.rect[0] + self.rect[2]) // 2, self.rect[1] + self._disc_diameter() // 2)

    @property
    def disc_side(self):
        """A point on a knob button's disc clear of its glyph (lower left of the centre), where its
        hovered colour shows."""
        (x, y), quarter = self.disc, self._disc_diameter() // 4
        return (x - quarter, y + quarter)

    @property
    def width(self):
        return self.rect[2] - self.rect[0]

    @property
    def height(self):
        return self.rect[3] - self.rect[1]

    def at(self, dx, dy):
        """A point dx, dy from the rectangle's top-left corner (negative: from the right or bottom)."""
        return (self.rect[0] + dx if dx >= 0 else self.rect[2] + dx,
                self.rect[1] + dy if dy >= 0 else self.rect[3] + dy)

    def box(self, dx0, dy0, dx1, dy1):
        """A box (x0, y0, x1, y1) between two points given as at() takes them."""
        return self.at(dx0, dy0) + self.at(dx1, dy1)

    def __repr__(self):
        return "%r in %r at %s%s" % (self.label, self.window, self.rect, " disabled" if self.disabled else "")


def near(actual, expected, tolerance=3):
    return all(abs(a - e) <= tolerance for a, e in zip(actual, expected))


def fnv1a64(text):
    """FNV-1a (64 bits), as the program derives a port's id from its endpoint id, group and direction."""
    value = 0xcbf29ce484222325
    for byte in text.encode():
        value = ((value ^ byte) * 0x100000001b3) & 0xFFFFFFFFFFFFFFFF
    return value


_TEXTS = {}


def tr(key, language="en-US"):
    """A localised text as the program shows it (its language documents)."""
    if language not in _TEXTS:
        path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "resources", "locales",
                            language + ".json")
        with open(path) as source:
            _TEXTS[language] = json.load(source)["strings"]
    return _TEXTS[language][key]


class TestFailure(Exception):
    pass


class NothingArrived(TestFailure):
    """A MIDI probe's port received nothing in the time given (the probe itself runs on)."""


class _XInput:
    """Real pointer and button input through the XTest extension."""

    def __init__(self, display):
        self.x11 = ctypes.CDLL("libX11.so.6")
        self.xtst = ctypes.CDLL("libXtst.so.6")
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XFlush.argtypes = [ctypes.c_void_p]
        self.x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int,
                                                   ctypes.c_ulong]
        self.xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.x11.XDefaultRootWindow.restype = ctypes.c_ulong
        self.x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.x11.XGrabPointer.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_uint, ctypes.c_int,
                                          ctypes.c_int, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong]
        self.x11.XUngrabPointer.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.connection = self.x11.XOpenDisplay(display.encode())
        if not self.connection:
            raise TestFailure("cannot open display %s" % display)

    def move(self, x, y):
        # Two motions, the last a few pixels' step onto the target, as a hand arrives.
        for px, py in ((x - 3, y - 3), (x, y)):
            self.xtst.XTestFakeMotionEvent(self.connection, -1, px, py, 0)
            self.x11.XSync(self.connection, 0)

    def motion(self, x, y):
        """One motion event straight to (x, y)."""
        self.xtst.XTestFakeMotionEvent(self.connection, -1, x, y, 0)
        self.x11.XSync(self.connection, 0)

    def button(self, number, press):
        self.xtst.XTestFakeButtonEvent(self.connection, number, 1 if press else 0, 0)
        self.x11.XSync(self.connection, 0)

    def pointer_grabbed(self):
        """Whether another client holds the pointer (every press then goes to it): a grab of our
        own is tried and let go at once."""
        root = self.x11.XDefaultRootWindow(self.connection)
        result = self.x11.XGrabPointer(self.connection, root, 0, 0, 1, 1, 0, 0, 0)  # async modes, CurrentTime
        if result == 0:
            self.x11.XUngrabPointer(self.connection, 0)
        self.x11.XSync(self.connection, 0)
        return {0: False, 1: True}.get(result, "unknown (grab result %d)" % result)

    def close(self):
        self.x11.XCloseDisplay(self.connection)


class MidiProbe:
    """A running korvane_midi_probe: a JACK client with named ports (see MidiProbe.cpp)."""

    def __init__(self, executable, name, inputs=(), outputs=(), log=None):
        command = [executable, name]
        for port in inputs:
            command += ["--input", port]
        for port in outputs:
            command += ["--output", port]
        self.name = name
        self.process = popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             stderr=log or subprocess.DEVNULL, text=True, bufsize=1)
        self.lines = queue.Queue()
        self.received = []  # (port, frame, bytes, seconds, at) in arrival order; seconds, at: see MidiProbe.cpp
        self.sent = []
        self.missed = []  # [from, to) frames of the server's cycles the probe did not run in
        threading.Thread(target=self._read, daemon=True).start()
        ready = self._next_line(lambda line: line.startswith("ready "), "ready")
        self.full_name = ready.split(" ", 1)[1]

    def _read(self):
        for line in self.process.stdout:
            self.lines.put(line.strip())
        self.lines.put(None)

    def _take(self, timeout):
        line = self.lines.get(timeout=timeout)
        if line is None:
            raise TestFailure("the MIDI probe %s ended" % self.name)
        kind, _, rest = line.partition(" ")
        if kind in ("recv", "sent"):
            port, frame, usec, at, *data = rest.split()
            (self.received if kind == "recv" else self.sent).append(
                (port, int(frame), bytes.fromhex("".join(data)), int(usec) / 1e6, int(at) / 1e6))
        elif kind == "missed":
            self.missed.append(tuple(int(f) for f in rest.split()))
        elif kind == "error":
            raise TestFailure("MIDI probe %s: %s" % (self.name, rest))
        return line

    def _next_line(self, accept, what, deadline=DEADLINE):
        end = time.monotonic() + deadline
        while time.monotonic() < end:
            try:
                line = self._take(max(0.01, end - time.monotonic()))
            except queue.Empty:
                break
            if accept(line):
                return line
        raise TestFailure("MIDI probe %s: no %s within %d s" % (self.name, what, deadline))

    def send(self, port, hex_bytes):
        """Sends one message from output `port` and waits until it went out; returns its frame."""
        count = len(self.sent)
        self.process.stdin.write("send %s %s\n" % (port, hex_bytes))
        self.process.stdin.flush()
        while len(self.sent) == count:
            self._next_line(lambda line: line.startswith("sent "), "send of " + hex_bytes)
        return self.sent[count][1]

    def wait_connected(self, port, deadline=DEADLINE):
        """Waits until JACK has linked `port` with another port (the program's, once it connects the
        device): notes sent before that go nowhere."""
        end = time.monotonic() + deadline
        while time.monotonic() < end:
            self.process.stdin.write("connections %s\n" % port)
            self.process.stdin.flush()
            line = self._next_line(lambda line: line.startswith("connections %s " % port), "connection count")
            if int(line.split()[-1]) > 0:
                return
            time.sleep(0.05)
        raise TestFailure("MIDI probe %s:%s never linked within %d s" % (self.name, port, deadline))

    def wait_for_midi(self, port, messages, deadline=DEADLINE):
        """Waits until the messages (hex strings, in order) arrived on input `port` after those
        already taken; returns their (frame, bytes) and marks them taken."""
        wanted = [bytes.fromhex(m) for m in messages]
        end = time.monotonic() + deadline
        while True:
            on_port = [(frame, data) for p, frame, data, *_ in self.received if p == port]
            if len(on_port) >= len(wanted):
                got = on_port[:len(wanted)]
                if [data for _, data in got] != wanted:
                    raise TestFailure("MIDI probe %s:%s received %s, expected %s" %
                                      (self.name, port, [d.hex(" ") for _, d in got], messages))
                kept = [r for r in self.received if r[0] == port][len(wanted):]
                self.received = [r for r in self.received if r[0] != port] + kept
                return got
            if time.monotonic() > end:
                raise TestFailure("MIDI probe %s:%s received %s of %s within %d s" %
                                  (self.name, port, [d.hex(" ") for _, d in on_port], messages, deadline))
            try:
                self._take(0.05)
            except queue.Empty:
                pass

    def wait_for_any(self, port, deadline=DEADLINE):
        """Waits until at least one message arrived on input `port`; returns and takes them all, as
        (frame, bytes, seconds, at): seconds on the monotonic clock when the probe's period took it,
        at the time the server gives its frame, on JACK's own clock (differences only)."""
        end = time.monotonic() + deadline
        while not any(r[0] == port for r in self.received):
            if time.monotonic() > end:
                raise NothingArrived("MIDI probe %s:%s received nothing within %d s" % (self.name, port, deadline))
            try:
                self._take(0.05)
            except queue.Empty:
                pass
        got = [(f, d, t, at) for p, f, d, t, at in self.received if p == port]
        self.received = [r for r in self.received if r[0] != port]
        return got

    def expect_nothing(self, port, until):
        """Checks that nothing arrived on `port` before `until()` holds (e.g. a later message
        sent on another path came through), so no fixed wait decides the silence."""
        while not until():
            try:
                self._take(0.05)
            except queue.Empty:
                pass
        stray = [d.hex(" ") for p, _, d, *_ in self.received if p == port]
        if stray:
            raise TestFailure("MIDI probe %s:%s received %s, expected nothing" % (self.name, port, stray))

    def close(self):
        if self.process.poll() is None:
            try:
                self.process.stdin.write("quit\n")
                self.process.stdin.flush()
            except BrokenPipeError:
                pass
            try:
                self.process.wait(timeout=DEADLINE)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


class Desktop:
    def __init__(self, program, shots, midi_probe=None, slow_frames_so=None, screen=(1400, 900), client=CLIENT_SIZE,
                 window_manager=False):
        """screen: the display's size; client: the program window's drawing area (seed window.json
        for another size than the default placement's); window_manager: run openbox on the display
        (its frames move the program's window, so find it with client_geometry())."""
        self.screen_size, self.client_size = screen, client
        self.program = program
        self.shots = shots
        self.midi_probe_executable = midi_probe
        self.slow_frames_so = slow_frames_so
        os.makedirs(shots, exist_ok=True)
        self.work = tempfile.mkdtemp(prefix="korvane-desktop.")
        for folder in ("fb", "data/Korvane", "run", "home"):
            os.makedirs(os.path.join(self.work, folder), exist_ok=True)
        os.chmod(os.path.join(self.work, "run"), 0o700)
        self.data = os.path.join(self.work, "data", "Korvane")
        self.app = None
        self.probes = []
        self.xvfb = None
        self.window_manager = window_manager
        self.openbox = None
        self.input = None
        self.shot_count = 0

    # --- set-up ---------------------------------------------------------------------------------
    def __enter__(self):
        read_fd, write_fd = os.pipe()
        # No cursor sprite: Xvfb draws it into the screen the probes read, over the hovered target.
        # No key auto-repeat (-r): on a loaded machine a typed key's release can come late enough
        # for the server to repeat the key (a script typed as "onNoteOn((n").
        self.xvfb = popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "%dx%dx24" % self.screen_size, "-fbdir",
                           os.path.join(self.work, "fb"), "-nolisten", "tcp", "-noreset", "-nocursor", "-r"],
                          death_signal=signal.SIGTERM, pass_fds=(write_fd,), stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL)
        os.close(write_fd)
        number = b""
        end = time.monotonic() + DEADLINE
        while not number.endswith(b"\n") and time.monotonic() < end:
            chunk = os.read(read_fd, 16)
            if not chunk:
                break
            number += chunk
        os.close(read_fd)
        if not number.strip():
            raise TestFailure("Xvfb did not start")
        self.display = ":" + number.decode().strip()
        self.env = dict(os.environ, DISPLAY=self.display, LOCALAPPDATA=os.path.join(self.work, "data"),
                        XDG_RUNTIME_DIR=os.path.join(self.work, "run"), HOME=os.path.join(self.work, "home"),
                        XDG_CONFIG_HOME=os.path.join(self.work, "home", ".config"),
                        # The update check fails at once through a closed local port.
                        https_proxy="http://127.0.0.1:9", HTTPS_PROXY="http://127.0.0.1:9")
        for name in ("no_proxy", "NO_PROXY"):
            self.env.pop(name, None)
        # Under AddressSanitizer the GL driver's and SDL's allocations at exit would read as leaks
        # (ours are the unit tests' concern); a preloaded test library comes before its runtime.
        self.env["ASAN_OPTIONS"] = os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0:verify_asan_link_order=0"
        self.input = _XInput(self.display)
        if self.window_manager:
            self._start_openbox()
        return self

    def _start_openbox(self):
        if shutil.which("openbox") is None:
            raise TestFailure("openbox is not installed (scripts/setup-deps)")
        env = dict(self.env)
        env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        self.openbox = popen(["openbox", "--sm-disable"], death_signal=signal.SIGTERM, env=env,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        end = time.monotonic() + DEADLINE
        while time.monotonic() < end:
            check = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=self.env,
                                   capture_output=True, text=True)
            if "window id" in check.stdout:
                return
            time.sleep(0.05)
        raise TestFailure("openbox did not start")

    def shown_windows(self, title="Korvane"):
        """The ids of the shown windows whose title begins with `title`."""
        return subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^" + title], env=self.env,
                              capture_output=True, text=True).stdout.split()

    def client_geometry(self, title="Korvane"):
        """The shown program window's drawing area in screen pixels: (x, y, width, height), or None."""
        ids = self.shown_windows(title)
        if not ids:
            return None
        info = subprocess.run(["xwininfo", "-id", ids[0]], env=self.env, capture_output=True, text=True).stdout
        values = {}
        for line in info.splitlines():
            key, _, value = line.strip().partition(":")
            values[key] = value.strip()
        try:
            return tuple(int(values[k]) for k in ("Absolute upper-left X", "Absolute upper-left Y", "Width",
                                                  "Height"))
        except (KeyError, ValueError):
            return None

    def resize_window(self, width, height, title="Korvane"):
        """Asks for a new size of the program's window, as a window manager's resize does."""
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^" + title], env=self.env,
                               capture_output=True, text=True, check=True)
        subprocess.run(["xdotool", "windowsize", found.stdout.split()[0], str(width), str(height)], env=self.env,
                       check=True, timeout=DEADLINE)

    def maximise_window(self, title="Korvane"):
        """Asks the window manager to maximise the program's window, as its maximise button does,
        and waits until the drawing area spans the screen's width; returns its geometry."""
        x_windows.maximise(int(self.shown_windows(title)[0]), self.display)

        def spread(_):
            geometry = self.client_geometry(title)
            return geometry if geometry is not None and geometry[2] == self.screen_size[0] else None
        return self.wait_for(spread, "the %s window maximised" % title)

    def __exit__(self, kind, value, trace):
        # A failure found outside fail() (a probe's missing message) shows the program's output too,
        # and where the program's threads stood and what the JACK ports were linked to.
        if isinstance(value, TestFailure) and PROGRAM_OUTPUT not in str(value):
            found = ""
            if self.app is not None and self.app.poll() is None:
                base = os.path.join(self.shots, "failed-%02d" % self.shot_count)
                self.shot_count += 1
                stacks = self.thread_stacks(base + ".stacks.txt")
                if stacks:
                    found += " (threads' stacks %s)" % stacks
                if self.probes and shutil.which("jack_lsp"):
                    try:
                        with open(base + ".links.txt", "w") as out:
                            subprocess.run(["jack_lsp", "-c"], stdout=out, stderr=subprocess.STDOUT,
                                           stdin=subprocess.DEVNULL, timeout=20)
                        found += " (JACK links %s.links.txt)" % base
                    except (OSError, subprocess.TimeoutExpired):
                        pass
            value.args = (str(value) + found + self.program_output(),)
        if self.app is not None and self.app.poll() is None:
            self.app.kill()
            self.app.wait()
        for probe in self.probes:
            if probe.process.poll() is None:
                probe.process.kill()
                probe.process.wait()
        if self.input:
            self.input.close()
        if self.openbox is not None:
            self.openbox.terminate()
            self.openbox.wait()
        if self.xvfb:
            self.xvfb.terminate()
            self.xvfb.wait()
        shutil.rmtree(self.work, ignore_errors=True)
        return False

    def path(self, name):
        return os.path.join(self.data, name)

    def seed_json(self, name, document):
        os.makedirs(os.path.dirname(self.path(name)), exist_ok=True)
        with open(self.path(name), "w") as out:
            json.dump(document, out, indent=2)

    def read_json(self, name):
        with open(self.path(name)) as source:
            return json.load(source)

    def update_json(self, name, change):
        document = self.read_json(name) if os.path.exists(self.path(name)) else {}
        change(document)
        self.seed_json(name, document)

    def seed_placement(self):
        """Writes window.json so the program's drawing area is client_size at ORIGIN."""
        right, bottom = ORIGIN[0] + self.client_size[0], ORIGIN[1] + self.client_size[1]
        self.seed_json("window.json", {"flags": 0, "showCmd": 1, "minPosition": {"x": -1, "y": -1},
                                       "maxPosition": {"x": -1, "y": -1},
                                       "normalPosition": {"left": ORIGIN[0], "top": ORIGIN[1], "right": right,
                                                          "bottom": bottom}})

    def seed_layout(self, windows):
        """Writes ui.ini so windows open where the test expects them: {imgui window name: (x, y,
        width, height)} in the program window's client coordinates."""
        with open(self.path("ui.ini"), "w") as out:
            for name, (x, y, width, height) in windows.items():
                out.write("[Window][%s]\nPos=%d,%d\nSize=%d,%d\nCollapsed=0\n\n" % (name, x, y, width, height))

    # --- the program ----------------------------------------------------------------------------
    def start(self, slow_frames_ms=0, extra_env=None):
        env = dict(self.env, **(extra_env or {}))
        # The program writes its last frame's items here whenever the file is absent.
        env["KORVANE_TEST_ITEMS"] = self.items_file = os.path.join(self.work, "items.json")
        if slow_frames_ms:
            env["LD_PRELOAD"] = self.slow_frames_so
            env["KORVANE_SLOW_FRAMES_MS"] = str(slow_frames_ms)
        self.app_log = open(os.path.join(self.work, "app.log"), "w")
        self.app = popen([self.program], env=env, stdout=self.app_log, stderr=subprocess.STDOUT)
        return self.app

    def run_second(self):
        """Starts the program again (it hands over to the running one) and returns its exit code."""
        # Tied to this process too: with no first one left to hand over to, it would stay as the first.
        second = popen([self.program], env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            return second.wait(timeout=DEADLINE)
        except subprocess.TimeoutExpired:
            second.kill()
            second.wait()
            raise

    def terminate(self):
        self.app.terminate()
        return self.wait_for_exit()

    def wait_for_exit(self, deadline=DEADLINE):
        try:
            code = self.app.wait(timeout=deadline)
        except subprocess.TimeoutExpired:
            self.fail("the program did not end within %d s" % deadline)
        if code != 0:
            self.fail("exit code %d; expected 0" % code)
        return code

    def close_window(self, title="Korvane"):
        """Asks the program's window to close as a window manager's close button does."""
        if x_windows.act("close", title, self.display) != 1:
            self.fail("no single %s window to close" % title)

    def dismiss_message_box(self, title="Korvane"):
        """Waits for a message box over the program's window (a second top-level window of that
        title) and closes it as a window manager's close button does."""
        self.wait_for(lambda screen: x_windows.act("focus", title, self.display, newest=True) == 2,
                      "a message box titled %s" % title)
        x_windows.act("close", title, self.display, newest=True)
        self.wait_for(lambda screen: x_windows.act("focus", title, self.display) == 1, "the message box closed")

    def focus_window(self, title="Korvane"):
        """Gives the window the keyboard focus, as a window manager does for the window it shows,
        and, for the program's window, waits until the program has taken it: SDL takes a focus a
        while after the server gives it and then re-reads the keyboard, so keys typed before then
        could lose their modifiers."""
        self.wait_for(lambda screen: x_windows.act("focus", title, self.display) == 1, "a %s window to focus" % title)
        if title == "Korvane" and getattr(self, "items_file", None):
            self.wait_for(lambda screen: self.frame_report().get("focused"), "the program to take the keyboard focus")

    def midi_probe(self, name, inputs=(), outputs=()):
        probe = MidiProbe(self.midi_probe_executable, name, inputs, outputs,
                          open(os.path.join(self.work, "probe-%s.log" % name), "w"))
        self.probes.append(probe)
        return probe

    # --- failing well ---------------------------------------------------------------------------
    def fail(self, message):
        shot = os.path.join(self.shots, "failed-%02d.png" % self.shot_count)
        self.shot_count += 1
        try:
            ScreenDump(os.path.join(self.work, "fb", "Xvfb_screen0")).write_png(shot)
            message += " (screenshot %s)" % shot
        except (OSError, ValueError):
            pass
        alive = self.app is not None and self.app.poll() is None
        if alive and not getattr(self, "_failing", False):
            # Where every thread of a program that stopped answering stands.
            stacks = self.thread_stacks(shot[:-4] + ".stacks.txt")
            if stacks:
                message += " (threads' stacks %s)" % stacks
        if getattr(self, "items_file", None) and alive and not getattr(self, "_failing", False) \
                and "never reported its items" not in message:
            # The last frame's items beside the screenshot, to tell what a lookup missed.
            self._failing = True
            try:
                with open(shot[:-4] + ".items.txt", "w") as out:
                    for item in self.frame_items():
                        out.write("%s\n" % Item(item))
            except (OSError, TestFailure):
                pass
        raise TestFailure(message + self.program_output())

    def program_output(self):
        """The last lines the program printed, under a heading, for a failure's message."""
        log = os.path.join(self.work, "app.log")
        if not os.path.exists(log):
            return ""
        return "\n" + PROGRAM_OUTPUT + "\n" + "".join(open(log, errors="replace").readlines()[-30:])

    def thread_stacks(self, path):
        """Writes the stacks of the program's threads to `path` (gdb attached for a moment);
        returns the path, or None when gdb could not tell."""
        if shutil.which("gdb") is None:
            return None
        try:
            with open(path, "w") as out:
                subprocess.run(["gdb", "-p", str(self.app.pid), "-batch", "-nx", "-ex", "thread apply all bt 30"],
                               stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, timeout=120)
        except (OSError, subprocess.TimeoutExpired):
            return None
        return path

    # --- screen probes --------------------------------------------------------------------------
    def screen(self):
        return ScreenDump(os.path.join(self.work, "fb", "Xvfb_screen0"))

    def save_screenshot(self, name, screen=None):
        (screen or self.screen()).write_png(os.path.join(self.shots, name))

    def wait_for(self, condition, what, deadline=DEADLINE, alive=True):
        """Polls `condition(screen)` until it returns a true value (returned), or fails."""
        end = time.monotonic() + deadline
        last_problem = None
        while time.monotonic() < end:
            if alive and self.app is not None and self.app.poll() is not None:
                self.fail("the program ended (exit %s) while waiting for %s" % (self.app.returncode, what))
            screen = self.screen()
            result = condition(screen)
            if result:
                return result
            last_problem = getattr(condition, "problem", None)
            time.sleep(0.05)
        self.fail("never saw %s within %d s%s" % (what, deadline, ": " + last_problem if last_problem else ""))

    def wait_for_screen(self, check, png, deadline=DEADLINE):
        """Waits until `check(screen)` returns no problems (a list of texts), then saves `png`.
        The screen must also hold still over two consecutive looks, so a check never passes on a
        frame that is still being built up."""
        state = {"last": None}

        def condition(screen):
            problems = check(screen)
            condition.problem = "; ".join(problems)
            if problems:
                state["last"] = None
                return None
            region = screen.region_bytes(ORIGIN[0], ORIGIN[1], self.client_size[0], self.client_size[1])
            stable = region == state["last"]
            state["last"] = region
            return screen if stable else None

        condition.problem = None
        screen = self.wait_for(condition, png, deadline)
        self.save_screenshot(png, screen)
        return screen

    @staticmethod
    def has_color(screen, box, color, tolerance=3):
        x0, y0, x1, y1 = box
        return any(near(screen.pixel(x, y), color, tolerance) for y in range(y0, y1) for x in range(x0, x1))

    # --- items by id ---------------------------------------------------------------------------
    def frame_items(self):
        """The items of a frame drawn after this call (see frame_report)."""
        return self.frame_report()["items"]

    def caught_up(self):
        """Returns once the program has drawn a whole frame begun after this call: the input sent
        before it is handled, and what that input edited has reached the engine."""
        self.frame_report()
        self.frame_report()

    def frame_report(self):
        """The report of a frame drawn after this call: asks the program for a fresh report (removes
        the file it writes whenever the file is absent) and waits for it."""
        try:
            os.remove(self.items_file)
        except FileNotFoundError:
            pass
        end = time.monotonic() + DEADLINE
        while time.monotonic() < end:
            if self.app.poll() is not None:
                self.fail("the program ended (exit %s) while asked for its items" % self.app.returncode)
            try:
                with open(self.items_file) as source:
                    return json.load(source)
            except FileNotFoundError:
                time.sleep(0.02)
        self.fail("the program never reported its items within %d s" % DEADLINE)

    def item(self, window, *path, label=None, nth=None, until=None, present=True, once=False, what=None,
             deadline=DEADLINE):
        """Waits until a frame draws, visibly, the one item reached from window `window` (its ImGui
        name; "###name" alone names a window whose title changes) through the labels and PushID
        values of `path` as the code submits them, the item's own label last (levels between may
        be left out while one item answers), and `until(item)` holds when given; returns it (an
        Item, in screen pixels). label: the item is the one under `path` whose shown text (before
        any "##") ends with `label` (a picker's entry). present=False waits until no such item is
        drawn. nth: of several such items (the rows of a list), the nth from the top. once=True
        looks at one fresh frame and returns the item or None. Every test finds what it clicks or
        reads through this."""
        what = what or "%s in %s" % ("/".join(str(p) for p in path + ((label,) if label else ())) or "the window",
                                     window)
        end = time.monotonic() + deadline
        seen = None
        while time.monotonic() < end:
            found = [Item(r) for r in self.frame_items() if path_matches(r["path"], window, path, whole=label is None)
                     and (label is None or (r["label"].split("##")[0].endswith(label) and r["label"] != r["window"]))]
            if nth is None and present and len({i.id for i in found}) > 1:
                self.fail("%s is ambiguous: %s" % (what, found))
            shown = [i for i in found if i.shown]
            if nth is not None:
                rows = sorted({i.id: i for i in shown}.values(), key=lambda i: (i.rect[1], i.rect[0]))
                shown = rows[nth:nth + 1]
            if once:
                return shown[-1] if shown else None
            if not present:
                # Gone from two frames in a row: the pass after the change has run too (it hands
                # what the frame changed on to the engine).
                if not shown and seen == "gone":
                    return None
                seen = "gone" if not shown else shown[-1]
            else:
                # Found in the same place in two frames in a row: nothing still moves it (a pop-up
                # placing or sizing itself, a window being laid out).
                last, seen = seen, shown[-1] if shown else (found[-1] if found else None)
                if shown and (until is None or until(seen)) and last is not None and last.rect == seen.rect \
                        and last.visible == seen.visible:
                    return seen
            time.sleep(0.02)
        self.fail("never saw %s %s%s within %d s; last: %s" % (
            what, "drawn" if present else "gone", " as wanted" if until else "", deadline, seen))

    def pick(self, window, picker, entry, typed=None, hover=Colors.KNOB_HOVERED):
        """Opens the picker `picker` (a knob that opens a filtered list) in `window`, types `typed`
        (the entry's text by default) into its filter and clicks the entry whose text ends with
        `entry`."""
        typed = entry if typed is None else typed
        opener = self.item(window, picker, "##knob_button", what="the %s picker" % picker)
        self.click(*opener.disc_side, hover=hover, what="the %s picker" % picker)
        self.item(window, picker, "##filtered_popup", "##filter", what="the %s picker's filter" % picker)
        self.type_text(typed)
        # The list is filtered in the frame the field holds the text.
        self.item(window, picker, "##filtered_popup", "##filter", until=lambda f: f.text == typed,
                  what="the %s picker's filter holding %r" % (picker, typed))
        choice = self.item(window, picker, "##filtered_popup", label=entry)
        self.click(*choice.at(-16, choice.height // 2), hover=Colors.HOVERED,
                   what="the %s picker's %s entry" % (picker, entry))
        self.item(window, picker, "##filtered_popup", "##filter", present=False, what="the %s picker closed" % picker)

    def window_named(self, prefix):
        """The "###..." id of the one window whose id starts with `prefix` (a window named after a
        record made while the test runs)."""
        def found(screen):
            names = {r["window"].split("/")[0] for r in self.frame_items()}
            ids = {name[name.rfind("###"):] for name in names if "###" in name}
            matches = [i for i in ids if i.startswith(prefix)]
            return matches[0] if len(matches) == 1 else None
        return self.wait_for(found, "one window %s*" % prefix)

    def item_labels(self, window_prefix=""):
        """For writing tests: the labels, windows and rectangles of a fresh frame's items."""
        return [Item(r) for r in self.frame_items() if r["window"].startswith(window_prefix)]

    # --- input ----------------------------------------------------------------------------------
    def move(self, x, y):
        self.input.move(x, y)

    def check_motion_reaches(self, x, y, title="Korvane"):
        """Moves to (x, y) and checks that the window got it as pointer motion events."""
        if not x_windows.motion_events(title, lambda: self.input.move(x, y), self.display, DEADLINE):
            self.fail("no MotionNotify reached the %s window for a move to (%d, %d)" % (title, x, y))

    def click(self, x, y, hover=Colors.HOVERED, radius=4, button=1, what=None, hover_at=None):
        """Moves to (x, y) with real motion, waits until the target is ready (its `hover` colour
        within `radius` pixels of hover_at, the target itself by default, and the area around it
        unchanged between two looks), then clicks. hover=None skips the colour check (targets
        without a hover look)."""
        self._move_until_ready(x, y, hover, radius, what, hover_at)
        self.input.button(button, True)
        self.input.button(button, False)

    def drag(self, x, y, dx, dy, drawn, hover=Colors.HOVERED, radius=4, what=None, steps=None):
        """Presses at (x, y) once ready, moves by (dx, dy) in one-pixel motions (or in `steps`
        motions: 1 throws the pointer there at once, as a quick hand does), waits until
        drawn(screen) holds (the program has drawn the moved state: a release that reached it in
        the same frame as the motion would end the drag where it began), and releases there."""
        what = what or "the target at (%d, %d)" % (x, y)
        self._move_until_ready(x, y, hover, radius, what)
        self.input.button(1, True)
        steps = steps or max(abs(dx), abs(dy))
        for i in range(1, steps + 1):
            self.input.motion(x + dx * i // steps, y + dy * i // steps)
        self.wait_for(drawn, "the drag of %s drawn" % what)
        self.input.button(1, False)

    def _move_until_ready(self, x, y, hover, radius, what, hover_at=None):
        what = what or "the target at (%d, %d)" % (x, y)
        self.move(x, y)
        hx, hy = hover_at or (x, y)
        box = (hx - radius, hy - radius, hx + radius + 1, hy + radius + 1)
        area = (x - 60, y - 30, 120, 60)
        state = {"last": None}

        def ready(screen):
            if hover is not None and not self.has_color(screen, box, hover):
                ready.problem = "%s not hovered (%s at the point)" % (what, screen.pixel(x, y),)
                state["last"] = None
                return False
            region = screen.region_bytes(*area)
            stable = region == state["last"]
            state["last"] = region
            ready.problem = "%s still changing" % what
            return stable

        ready.problem = None
        self.wait_for(ready, "%s ready to click" % what)

    def double_click(self, x, y, opened, what=None, hover=None):
        """Double-clicks at (x, y) until `opened(screen)` holds. The program sees a double click
        when the second press comes within its double-click time of the first, counted in its
        frames (its input queue hands each press and release to a frame of its own), so on a
        loaded machine a pair can arrive too slowly: a pair that opened nothing is tried again
        (two plain clicks in one place change nothing a double click changes)."""
        what = what or "the target at (%d, %d)" % (x, y)
        end = time.monotonic() + DEADLINE
        while time.monotonic() < end:
            self.click(x, y, hover=hover, what=what)
            self.input.button(1, True)
            self.input.button(1, False)
            attempt_end = time.monotonic() + 3.0
            while time.monotonic() < attempt_end:
                screen = self.screen()
                if opened(screen):
                    return screen
                time.sleep(0.05)
        self.fail("no double click on %s took within %d s (%s)" % (what, DEADLINE, self.pointer_report()))

    def pointer_report(self):
        """Where the pointer is, what holds it and the program window's state, for a failure."""
        found = subprocess.run(["xdotool", "getmouselocation"], env=self.env, capture_output=True, text=True)
        report = ["pointer %s" % found.stdout.strip(), "grabbed by another client: %s" % self.input.pointer_grabbed()]
        ids = self.shown_windows()
        if ids:
            state = subprocess.run(["xprop", "-id", ids[0], "_NET_WM_STATE", "_NET_WM_ALLOWED_ACTIONS",
                                    "WM_NORMAL_HINTS"], env=self.env, capture_output=True, text=True).stdout
            report.append(" ".join(state.split()))
        return "; ".join(report)

    def type_text(self, text):
        """Types text with real key events (into the focused text field)."""
        subprocess.run(["xdotool", "type", "--delay", "40", text], env=self.env, check=True, timeout=DEADLINE)

    def key(self, *names):
        subprocess.run(["xdotool", "key", "--delay", "40", *names], env=self.env, check=True, timeout=DEADLINE)

    # --- files ----------------------------------------------------------------------------------
    def wait_for_json(self, name, predicate, what, deadline=DEADLINE):
        """Polls the data folder's JSON file until predicate(document) is true; returns the
        document. A file being rewritten (absent or not yet whole) is read again."""
        end = time.monotonic() + deadline
        last = None
        while time.monotonic() < end:
            try:
                document = self.read_json(name)
                last = document
                if predicate(document):
                    return document
            except (OSError, ValueError, KeyError, IndexError, TypeError):
                pass
            time.sleep(0.05)
        self.fail("%s never showed %s within %d s; last: %s" % (name, what, deadline, json.dumps(last)[:400]))


def run(main):
    """Runs a test's main(argv) and turns a TestFailure into exit 1 with its message."""
    try:
        main(sys.argv[1:])
    except TestFailure as failure:
        print("desktop test: %s" % failure, file=sys.stderr)
        sys.exit(1)
