#!/usr/bin/env python3
"""A user plays the on-screen keyboard, watches the visualizer and sets the global scale; the notes
reach a JACK client and the piano sounds through the JACK server (run inside scripts/with-jack).
One program run:
 1. a click on C3 sends note-on 60 and, on release, its note-off, byte-exact; a drag from C3 to D3
    glides: note-off 60, then note-on 62;
 2. channel 10 and transpose +12, each typed into its knob's exact-value field, change the bytes;
    latch holds three notes and the chord line names them; latch off releases them in order;
 3. the visualizer shows the three notes of velocity 100 as one bar at bin 100 and each note's table
    row as it comes, above the rows of the notes before it while they are still in the table (it
    keeps a note five seconds); reset empties it;
 4. the global scale window sets D major, then C on: a route with a global-scale modifier snaps as
    the mask says, a saved routes preset holds mask 2775, undo restores the mask before;
 5. the piano sounds at a JACK audio client while notes are held and falls silent after release;
 6. closing the keyboard window releases a latched note; after quit editor.json holds the
    keyboard's and the global scale's settings, and every note-on had its note-off.
The probe's ports are known to the program before it starts (config.json holds them enabled, with
the ids the program gives a JACK port), so no other window is needed. Every click, and every area
the screen is read in, is found by its ImGui id (a piano key by its note under the keyboard's).

Usage: keyboard_scenario_test.py PROGRAM SCREENSHOT_FOLDER MIDI_PROBE AUDIO_PROBE
"""
import queue
import subprocess
import threading
import time

from children import popen
from harness import Colors, DEADLINE, Desktop, TestFailure, fnv1a64, rgb, run, tr

# A drawing area with room for the three windows side by side (seeded window.json and ui.ini).
SCREEN, CLIENT = (1800, 1320), (1700, 1200)
VISUALIZER_WINDOW = (10, 30, 760, 820)
SCALE_WINDOW = (780, 30, 750, 330)
KEYBOARD_WINDOW = (10, 860, 1100, 300)  # inside the area, above the status bar
KEYBOARD, VISUALIZER, SCALE = "###onscreen_keyboard", "###visualizer", "###global_scale"

ON_SCREEN_KEYBOARD_PORT = 0xFFFFFFFFFFFFFFFE
KEYS_ROUTE, SCALED_ROUTE = 7001, 7002
C3, D3, E3, G3 = 60, 62, 64, 67  # five white keys: C3 D3 E3 F3 G3
# The key mask editor shows C2 to B4; the octave that holds the scale starts at its root (D3 to C#4
# in D major), so C is set on C4.
C4 = 72
D_MAJOR, D_MAJOR_AND_C = 2774, 2775

# A new JACK client's start on a server that waits for late clients: its activation waits up to ten
# of the server's timeouts (10 s each in scripts/with-jack) for the graph to take it in.
PIANO_START_DEADLINE = 150.0

# A knob's inner disc, hovered.
KNOB_HOVERED = rgb((0.2832, 0.3026, 0.342))


def hear(desk, listen, what):
    """What `listen` (a wait on the audio probe) returns, or the program's failure (its threads'
    stacks tell where a piano start stands)."""
    try:
        return listen()
    except TestFailure as failure:
        desk.fail("%s: %s" % (what, failure))


def knob(desk, window, label, what):
    """A knob button of the toolbars (its caption, the label before "##", in English)."""
    return desk.item(window, label, "##knob_button", what=what)


def key_point(desk, window, note):
    """A point on a white key low enough to miss the black keys beside it (they reach 62% down)."""
    key = desk.item(window, "##PianoKeyboard", note, what="key %d in %s" % (note, window))
    return key.at(key.width // 2, -(key.height // 5))


def jack_output_port(full_name):
    """The id and config.json record the program gives a JACK MIDI input port it sends to (an
    endpoint of one group, direction 2 = the program's output)."""
    endpoint = "jack:" + full_name
    unique_id = fnv1a64("%s:0:2" % endpoint)
    client, _, port = full_name.partition(":")
    return unique_id, {"uniqueId": unique_id, "endpointName": client, "name": port, "endpointId": endpoint,
                       "direction": 2, "group": 0, "available": True, "enabled": True}


class AudioProbe:
    """A running korvane_audio_probe: hears every audio output of the other JACK clients."""

    def __init__(self, executable, log):
        self.process = popen([executable, "Ear"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=log,
                             text=True, bufsize=1)
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()
        self.next("ready")

    def _read(self):
        for line in self.process.stdout:
            self.lines.put(line.split())
        self.lines.put(None)

    def next(self, kind, deadline=DEADLINE):
        """Waits for the next line of `kind` (sound, silence, connected, ready), skipping others."""
        end = time.monotonic() + deadline
        while time.monotonic() < end:
            try:
                words = self.lines.get(timeout=max(0.01, end - time.monotonic()))
            except queue.Empty:
                break
            if words is None:
                raise TestFailure("the audio probe ended")
            if words[0] == kind:
                return words
        raise TestFailure("the audio probe reported no %s within %d s" % (kind, deadline))

    def piano_connected(self, deadline):
        """Waits until the probe hears an output of a client other than the server's own ports
        (announced by the server: that client runs in its graph)."""
        end = time.monotonic() + deadline
        while True:
            words = self.next("connected", max(0.01, end - time.monotonic()))
            if not words[1].startswith("system:"):
                return words[1]

    def quiet(self, deadline=DEADLINE):
        """Forgets what the probe said so far and, when its last word was sound (a release still
        ringing: on a loaded server a tail lasts longer in real time), waits for its silence, so
        that the next sound is a new one."""
        loud = False
        while not self.lines.empty():
            words = self.lines.get_nowait()
            if words is None:
                raise TestFailure("the audio probe ended")
            loud = {"sound": True, "silence": False}.get(words[0], loud)
        if loud:
            waited = time.monotonic()
            self.next("silence", deadline)
            print("keyboard scenario: a release still rang; silent %.1f s later" % (time.monotonic() - waited))

    def close(self):
        if self.process.poll() is None:
            self.process.stdin.write("quit\n")
            self.process.stdin.flush()
            self.process.wait(timeout=DEADLINE)


def text_lines(screen, x0, x1, y0, y1, threshold=150):
    """The separate lines of text in the band, top to bottom, as (top, bottom): runs of rows
    holding ink."""
    lines, top = [], None
    for y in range(y0, y1):
        ink = any(max(screen.pixel(x, y)) > threshold for x in range(x0, x1, 2))
        if ink and top is None:
            top = y
        elif not ink and top is not None:
            lines.append((top, y))
            top = None
    if top is not None:
        lines.append((top, y1))
    return lines


class VisualizerAreas:
    """Where the visualizer draws its two velocity histograms and its event table."""

    def __init__(self, desk):
        self.histograms = [desk.item(VISUALIZER, name, what="the visualizer's %s" % name.strip("#").replace("_", " "))
                           for name in ("##unmodified_histogram", "##modified_histogram")]
        # The table grows with its rows, down to the window's bottom.
        table = desk.item(VISUALIZER, "##event_table", what="the visualizer's event table")
        window = desk.item(VISUALIZER, what="the visualizer window")
        self.table = (table.visible[0] + 2, table.visible[1], table.visible[0] + 290, window.visible[3] - 8)

    def bars(self, screen):
        """The velocity bins (0-127) holding a bar in either histogram: columns with coloured
        pixels (the accent and the error colour; the grid and labels are grey)."""
        found = set()
        for plot in self.histograms:
            x0, y0, x1, y1 = plot.visible
            for x in range(x0, x1):
                for y in range(y0, y1):
                    r, g, b = screen.pixel(x, y)
                    if max(r, g, b) - min(r, g, b) > 60:
                        found.add((x - plot.rect[0]) * 128 // plot.width)
                        break
        return sorted(found)

    def table_rows(self, screen):
        """The event table's rows: lines of text in its first columns, less its header's."""
        return len(self.row_texts(screen))

    def row_texts(self, screen):
        """The event table's rows, newest first, each as the ink of its first columns (the notes
        in and out): a row drawn again, anywhere in the table, gives the same ink."""
        x0, y0, x1, y1 = self.table
        return [ink_image(screen, (x0, top, x1, bottom)) for top, bottom in text_lines(screen, x0, x1, y0, y1)[1:]]


# The visualizer's table drops a note five seconds after the program took it; the margin covers
# the program's whole milliseconds.
TABLE_LIFETIME = 4.9


def new_row(desk, areas, rows, pressed):
    """A condition for desk.wait_for: the visualizer's table shows on top a row none of `rows` (the
    rows of the notes played before, in order) shows, and one bar at velocity 100. The rows below
    it must be those notes', newest first, each one there while it may still be: a note pressed
    (`pressed`: when each note was, this one's last, on the monotonic clock) less than the table's
    lifetime before the screen was read is still in the table, whatever the machine's speed, so
    its row missing fails at once."""
    state = {"last": None}

    def condition(screen):
        read = time.monotonic()  # after the screen was read: its frame is older
        texts = areas.row_texts(screen)
        if not texts or texts[0] in rows:
            state["last"] = None
            return None
        # Alike in two looks: not a frame half copied to the screen.
        stable, state["last"] = texts == state["last"], texts
        if not stable:
            return None
        kept = sum(1 for t in pressed[:-1] if read - t < TABLE_LIFETIME)
        below, before = texts[1:], rows[::-1]
        if below != before[:len(below)] or len(below) < kept:
            names = ["C3", "E3", "G3"]
            desk.fail("a new row came above rows %s; expected the rows of the notes before it, newest first, at "
                      "least the %d pressed within the table's lifetime: %s" % (
                          [names[rows.index(t)] if t in rows else "another" for t in below], kept,
                          [names[rows.index(t)] for t in before]))
        return screen if areas.bars(screen) == [100] else None

    return condition


def ink_image(screen, box):
    """The text in `box` (x0, y0, x1, y1) as rows of ink (brightness over the box's corner, scaled
    to the peak), cropped to its ink; None without ink."""
    x0, y0, x1, y1 = box
    background = max(screen.pixel(x0, y0))
    image = [[max(0, max(screen.pixel(x, y)) - background) for x in range(x0, x1)] for y in range(y0, y1)]
    inked_rows = [i for i, row in enumerate(image) if max(row) > 40]
    inked_columns = [j for j in range(x1 - x0) if any(row[j] > 40 for row in image)]
    if not inked_rows:
        return None
    peak = max(max(row) for row in image)
    return [[v / peak for v in row[inked_columns[0]:inked_columns[-1] + 1]]
            for row in image[inked_rows[0]:inked_rows[-1] + 1]]


def same_words(line, words):
    """Whether the line ends with the words, pixel by pixel (the two are drawn in other colours and
    may sit a sub-pixel apart, so they match within a tolerance: "C major" against itself differs
    by about 0.05, against "C minor" by about 0.12); returns (match, difference)."""
    best = None
    width, height = len(words[0]), len(words)
    for dx in (-1, 0, 1):
        for dy in (-1, 0, 1):
            left = len(line[0]) - width + dx
            if left < 0 or left + width > len(line[0]):
                continue
            total, count = 0.0, 0
            for y in range(height):
                if not 0 <= y + dy < len(line):
                    continue
                for x in range(width):
                    total += abs(line[y + dy][left + x] - words[y][x])
                    count += 1
            if count:
                best = total / count if best is None else min(best, total / count)
    return best is not None and best < 0.085, best


def check_chord(desk, chord):
    """The chord line held while C, E and G were latched ends with "C major" as the program draws it
    elsewhere (the visualizer's route, named so, in its knob caption)."""
    caption = desk.item(VISUALIZER, "visualizer_route", "C major", "##knob_caption", what="the visualizer's route caption")
    words = ink_image(desk.screen(), caption.visible)
    if words is None:
        desk.fail("no route caption to compare the chord line with")
    matched, difference = same_words(chord, words)
    print("keyboard scenario: chord line against \"C major\": mean pixel difference %.3f" % difference)
    if not matched:
        desk.fail("the chord line does not end with \"C major\" (pixel difference %s)" % difference)


def save_routes(desk, name):
    """File > Save Routes, the name typed into the dialog's field, Save."""
    menu = desk.item("##MainMenuBar", label=tr("menu.file"), what="the File menu")
    desk.click(*menu.center, hover=Colors.HOVERED, what="the File menu")
    item = desk.item("###Menu_00", label=tr("menu.save_routes"), what="Save Routes")
    desk.click(*item.at(60, item.height // 2), hover=Colors.HOVERED, what="Save Routes")
    save = desk.item("###save_routes_dialog", tr("common.save") + "##preset_save", "##knob_button",
                     what="the save dialog's Save")
    desk.item("###save_routes_dialog", "###new_route_preset_name", what="the save dialog's name field")
    desk.key("ctrl+a")
    desk.type_text(name)
    desk.click(*save.disc_side, hover=KNOB_HOVERED, what="the save dialog's Save")
    # Keys typed while its name field is still active would go to the field (Ctrl+Z is its undo).
    desk.item("###save_routes_dialog", "###new_route_preset_name", present=False, what="the save dialog closed")


def unreleased(messages):
    """The note-ons (port, channel, note) left without a note-off, in order."""
    held = []
    for port, data in messages:
        status, note = data[0] & 0xF0, (port, data[0] & 0x0F, data[1])
        if status == 0x90 and data[2] > 0:
            held.append(note)
        elif status == 0x80 or status == 0x90:
            if note in held:
                held.remove(note)
    return held


def main(argv):
    program, shots, midi_probe, audio_probe = argv[:4]
    with Desktop(program, shots, midi_probe=midi_probe, screen=SCREEN, client=CLIENT) as desk:
        sink = desk.midi_probe("Sink", inputs=["in", "scaled"])
        ear = AudioProbe(audio_probe, open(desk.path("../../audio-probe.log"), "w"))
        desk.probes.append(ear)  # ended with the MIDI probes, whatever the outcome
        sink_id, sink_port = jack_output_port(sink.full_name + ":in")
        scaled_id, scaled_port = jack_output_port(sink.full_name + ":scaled")
        desk.seed_json("config.json", {"ports": [sink_port, scaled_port]})
        # Keys plays as it is; Scaled passes through a scale modifier that follows the global scale.
        scale_modifier = {"type": 3, "scaleUsesGlobal": True, "scaleSnappingMode": 0}
        desk.seed_json("presets/Keys.routes.json", {"routes": [
            {"uniqueId": KEYS_ROUTE, "name": "C major", "inputs": [ON_SCREEN_KEYBOARD_PORT], "outputs": [sink_id]},
            {"uniqueId": SCALED_ROUTE, "name": "Scaled", "inputs": [ON_SCREEN_KEYBOARD_PORT], "outputs": [scaled_id],
             "modifiers": [scale_modifier]}]})
        desk.seed_json("settings.json", {"settings": {"hideWelcomeOnStartup": True, "checkForUpdatesOnStartup": False,
                                                      "startupRoutePreset": "Keys", "audioDriver": "JACK"}})
        desk.seed_json("editor.json", {"portsVisible": False, "routingVisible": False, "keyboardVisible": True,
                                       "globalScaleVisible": True, "visualizerVisible": True,
                                       "onscreenKeyboardFirstNote": C3, "onscreenKeyboardLastNote": G3,
                                       "onscreenKeyboardPlaybackUniqueId": 0,
                                       "onscreenKeyboardVisualizationRouteUniqueId": KEYS_ROUTE,
                                       "visualizerRouteUniqueId": KEYS_ROUTE})
        desk.seed_layout({"###visualizer": VISUALIZER_WINDOW, "###global_scale": SCALE_WINDOW,
                          "###onscreen_keyboard": KEYBOARD_WINDOW})
        desk.seed_placement()
        desk.start()

        heard = []  # every message the sink took, (port, bytes), for the closing check

        def expect(port, messages, what):
            try:
                got = sink.wait_for_midi(port, messages)
            except TestFailure as failure:
                desk.fail("%s: %s" % (what, failure))
            heard.extend((port, data) for _, data in got)

        def expect_both(plain, scaled, what):
            expect("in", plain, what)
            expect("scaled", scaled, what)

        def play(note, what):
            desk.click(*key_point(desk, KEYBOARD, note), hover=None, what=what)

        # The piano's audio client comes up first: on a loaded machine a server that waits for late
        # clients took 115 s to take it in, and no other client's MIDI got through meanwhile. The
        # probe links the piano's ports once the server announces them, which it does when the
        # client is in its graph (a start that fails there never gets them announced).
        try:
            ear.piano_connected(PIANO_START_DEADLINE)
        except TestFailure as failure:
            desk.fail("the piano's audio output: %s" % failure)
        c3, d3 = key_point(desk, KEYBOARD, C3), key_point(desk, KEYBOARD, D3)
        desk.focus_window()
        desk.save_screenshot("keyboard-window.png")

        # 1. A click on C3; a drag from C3 to D3.
        play(C3, "C3")
        expect_both(["90 3c 64", "80 3c 00"], ["90 3c 64", "80 3c 00"], "C3 clicked")
        desk.move(*c3)
        desk.input.button(1, True)
        expect_both(["90 3c 64"], ["90 3c 64"], "C3 pressed")
        for step in range(1, 9):
            desk.move(c3[0] + (d3[0] - c3[0]) * step // 8, c3[1])
        expect_both(["80 3c 00", "90 3e 64"], ["80 3c 00", "90 3e 64"], "the glide to D3")
        desk.input.button(1, False)
        expect_both(["80 3e 00"], ["80 3e 00"], "D3 released")

        # 2. Channel 10 and transpose +12 through the knobs' exact-value fields.
        for key, value, what in (("channel", "10", "Channel"), ("transpose", "12", "Transpose")):
            label = "%s##keyboard_%s" % (tr("keyboard." + key), key)
            dial = desk.item(KEYBOARD, label, "##knob", what="the %s knob" % what)
            field = (KEYBOARD, label, "##knob_value", "##value")
            desk.double_click(*dial.disc, lambda s: desk.item(*field, once=True), what=what)
            desk.key("ctrl+a")
            desk.type_text(value)
            desk.item(*field, until=lambda f: f.text == value, what="%s's field holding %s" % (what, value))
            desk.key("Return")
            desk.item(*field, present=False, what="%s's field closed" % what)
        play(C3, "C3 on channel 10, an octave up")
        expect_both(["99 48 64", "89 48 00"], ["99 48 64", "89 48 00"], "C3 on channel 10, an octave up")

        # 3 (before). The visualizer's reset empties what the notes so far left there.
        areas = VisualizerAreas(desk)
        reset = knob(desk, VISUALIZER, tr("keyboard.reset_label") + "##visualizer_reset", "the visualizer's Reset")
        desk.click(*reset.disc_side, hover=KNOB_HOVERED, what="the visualizer's Reset")
        desk.wait_for(lambda s: areas.bars(s) == [] and areas.table_rows(s) == 0, "an empty visualizer")

        # 2. Latch holds C, E and G; the chord line names them; 5. the piano sounds.
        hear(desk, ear.quiet, "the piano silent before the chord")
        latch_label = tr("keyboard.latch") + "##keyboard_latch"
        latch = knob(desk, KEYBOARD, latch_label, "Latch")
        chord_keys = [key_point(desk, KEYBOARD, note) for note in (C3, E3, G3)]
        desk.click(*latch.disc_side, hover=KNOB_HOVERED, what="Latch")
        # 3. Each note's row, as it comes, above the rows of the notes before it still in the table.
        rows, pressed = [], []  # each note's row and when it was pressed, in the order played
        for note, point in zip(("C3", "E3", "G3"), chord_keys):
            pressed.append(time.monotonic())  # the program takes the note, and dates its row, later
            desk.click(*point, hover=None, what="%s latched" % note)
            screen = desk.wait_for(new_row(desk, areas, rows, pressed),
                                   "%s's row in the visualizer above the rows before it, one bar at velocity 100" % note)
            texts = areas.row_texts(screen)
            print("keyboard scenario: %s's row came above %d of the rows before it" % (note, len(texts) - 1))
            rows.append(texts[0])
        desk.save_screenshot("keyboard-latched.png", screen)
        chord = ["99 48 64", "99 4c 64", "99 4f 64"]
        expect_both(chord, chord, "C, E and G latched")
        hear(desk, lambda: ear.next("sound"), "the piano's sound of the latched chord")
        # The chord line: the keyboard's content above its keys.
        content = desk.item(KEYBOARD, "KeyboardContent", what="the keyboard's content")
        piano = desk.item(KEYBOARD, "##PianoKeyboard", what="the keyboard's keys")
        line_box = (content.visible[0], content.visible[1], content.visible[2], piano.rect[1])
        chord = desk.wait_for(lambda s: ink_image(s, line_box), "the chord line")
        check_chord(desk, chord)
        desk.click(*reset.disc_side, hover=KNOB_HOVERED, what="the visualizer's Reset")
        desk.wait_for(lambda s: areas.bars(s) == [] and areas.table_rows(s) == 0, "the visualizer emptied")
        latch = knob(desk, KEYBOARD, latch_label, "Latch")
        desk.click(*latch.disc_side, hover=None, what="Latch off")  # drawn highlighted: no hover look
        expect_both(["89 48 00", "89 4c 00", "89 4f 00"], ["89 48 00", "89 4c 00", "89 4f 00"], "latch off")
        hear(desk, lambda: ear.next("silence"), "the piano falling silent")
        desk.wait_for(lambda s: ink_image(s, line_box) and ink_image(s, line_box) != chord,
                      "the chord line back to no notes")

        # 4. D major from the global scale window; C3 (72 after the transpose) snaps up to C#.
        desk.pick(SCALE, "global_scale_root", "D")
        desk.pick(SCALE, "global_scale_type", "Main / Major", typed="Major")
        play(C3, "C3 in D major")
        expect_both(["99 48 64", "89 48 00"], ["99 49 64", "89 49 00"], "C3 in D major")
        # An edit becomes an undo step once it has stood for a second, but undo first records an edit
        # still waiting: undo and redo make D major a step of its own without that wait.
        desk.focus_window()
        desk.key("ctrl+z")
        desk.key("ctrl+y")
        play(C3, "C3 in D major, redone")
        expect_both(["99 48 64", "89 48 00"], ["99 49 64", "89 49 00"], "C3 in D major, redone")
        desk.click(*key_point(desk, SCALE, C4), hover=None, what="C in the global scale")
        play(C3, "C3 with C in the scale")
        expect_both(["99 48 64", "89 48 00"], ["99 48 64", "89 48 00"], "C3 with C in the scale")
        save_routes(desk, "Scale")
        saved = desk.wait_for_json("presets/Scale.routes.json", lambda d: "globalScaleMask" in d, "the saved preset")
        if saved["globalScaleMask"] != D_MAJOR_AND_C:
            desk.fail("the saved preset holds mask %s, expected %d" % (saved["globalScaleMask"], D_MAJOR_AND_C))
        desk.focus_window()
        desk.key("ctrl+z")
        play(C3, "C3 after undo")
        expect_both(["99 48 64", "89 48 00"], ["99 49 64", "89 49 00"], "C3 after undo")

        # 6. Closing the window releases a latched note.
        latch = knob(desk, KEYBOARD, latch_label, "Latch")
        desk.click(*latch.disc_side, hover=KNOB_HOVERED, what="Latch on again")
        play(C3, "C3 latched")
        expect_both(["99 48 64"], ["99 49 64"], "C3 latched again")
        close = desk.item(KEYBOARD, "#CLOSE", what="the keyboard window's close button")
        desk.click(*close.center, hover=None, what="the keyboard window's close button")
        expect_both(["89 48 00"], ["89 49 00"], "the keyboard window closed")

        # Quit; the routes differ from the saved preset since the undo, so it asks first: Quit.
        desk.close_window()
        quit_button = desk.item(tr("app.quit"), tr("app.quit"), what="the unsaved-changes dialog's Quit")
        desk.click(*quit_button.center, what="the unsaved-changes dialog's Quit")
        desk.wait_for_exit()
        editor = desk.read_json("editor.json")
        wanted = {"onscreenKeyboardChannel": 10, "onscreenKeyboardTranspose": 12, "onscreenKeyboardLatch": True,
                  "onscreenKeyboardVisualizationRouteUniqueId": KEYS_ROUTE, "visualizerRouteUniqueId": KEYS_ROUTE,
                  "keyboardVisible": False,
                  "globalScaleRoot": 2, "globalScaleType": 1}
        wrong = {k: editor.get(k) for k, v in wanted.items() if editor.get(k) != v}
        if wrong:
            desk.fail("editor.json holds %s, expected %s" % (wrong, {k: wanted[k] for k in wrong}))
        unpaired = unreleased(heard + [(p, d) for p, _, d, *_ in sink.received])
        if unpaired:
            desk.fail("note-ons without their note-off: %s" % unpaired)
        stray = [(p, d.hex(" ")) for p, _, d, *_ in sink.received]
        if stray:
            desk.fail("Sink received more than the played notes: %s" % stray)
        sink.close()
        ear.close()
    print("keyboard scenario: passed; screenshots in %s" % shots)


if __name__ == "__main__":
    run(main)
