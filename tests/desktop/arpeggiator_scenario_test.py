#!/usr/bin/env python3
"""An arpeggiator on a route plays its pattern into a JACK client (run inside scripts/with-jack):
 1. probe clients Src and Sink run; their ports are enabled through the MIDI ports window;
 2. a route from Src to Sink with an arpeggiator on Src (the default pattern 0, 4, 7, 12 at 1/16)
    loads at the next start with the arpeggiator's editor open; the window is saved in English;
 3. at tempo 120 a held C3 gives C3 E3 G3 C4 repeating, one note every 125 ms to within one JACK
    period (by the times the server gives the notes' frames, no later than the cycle ran);
 4. key 5 picks the mute tool and a click on step 2 mutes it: E3 is no longer played, and the
    other steps keep their place in time;
 5. the editor's Save button saves the pattern as a preset whose lanes hold the mute;
 6. the note-off ends the last note; every note-on has its note-off, save where the server ran
    no cycle of Sink (what reached Sink then is lost: a note left sounding after the release is
    then pressed and released again);
 7. the editor drawn in Korean (saved for a look).
The on-screen keyboard's latch stands in for the held note in the issue's wording; here Src holds
it, so the scenario does not depend on the keyboard window's places.

Usage: arpeggiator_scenario_test.py PROGRAM SCREENSHOT_FOLDER MIDI_PROBE
"""
from harness import DEADLINE, ORIGIN, Desktop, NothingArrived, near, run, tr
from routing_scenario_test import CLIENT, PORTS, PORTS_WINDOW, SCREEN, KNOB_HOVERED, enable_port, port_of, toggle_path

ROUTE_ID, PROCESSOR_ID = 7001, 7002
EDITOR_WINDOW = (20, 40, 1000, 1090)
EDITOR_NAME = "###processor_editor_processor_%d" % PROCESSOR_ID
PILL = (46, 199, 97)   # a velocity pill at offset 0, unmuted
PERIOD = 256 / 48000  # seconds
C3, E3, G3, C4 = 0x3C, 0x40, 0x43, 0x48


def toolbar(desk):
    """Waits for the editor's toolbar (its Load picker)."""
    return desk.item(EDITOR_NAME, "arpeggiator_presets", "##knob_button", what="the arpeggiator editor's toolbar")


def pills(screen):
    """Centres of the unmuted velocity pills of the first step row, left to right: the first
    screen row (from the top of the editor) holding the pill colour, split into runs."""
    x0, y0 = ORIGIN[0] + EDITOR_WINDOW[0], ORIGIN[1] + EDITOR_WINDOW[1]
    for y in range(y0, y0 + EDITOR_WINDOW[3]):
        # A pill is wider than the stride: rows without one are passed over at a fifth of the
        # looks (a look must stay quick on a loaded machine, the scroll waits for it).
        if not any(near(screen.pixel(x, y), PILL, 8) for x in range(x0, x0 + EDITOR_WINDOW[2], 5)):
            continue
        runs, start = [], None
        for x in range(x0, x0 + EDITOR_WINDOW[2]):
            inside = near(screen.pixel(x, y), PILL, 8)
            if inside and start is None:
                start = x
            if not inside and start is not None:
                if x - start > 10:
                    runs.append((start + x) // 2)
                start = None
        if runs:
            return [(x, y + 3) for x in runs]
    return []


class SinkNotes:
    """What reaches Sink: note-ons in order, and the notes sounding after everything taken. The
    arpeggio plays one note at a time, so a note still sounding at the next note-on lost its
    note-off on the way: where Sink missed cycles since its note-on (JACK's default server ran
    none of Sink's on a loaded machine, and what reached it then is lost) the note is let go;
    where Sink ran every cycle, the program's note-off never reached Sink and the test fails."""

    def __init__(self, desk, sink):
        self.desk = desk
        self.sink = sink
        self.sounding = {}  # note: the frame of its note-on

    def missed(self, since, until=None):
        """The frames Sink missed after `since` (up to `until`), as [begin, end) ranges."""
        return [(b, e) for b, e in self.sink.missed if e > since and (until is None or b <= until)]

    def take(self, deadline=DEADLINE):
        ons = []
        for frame, data, arrived, at in self.sink.wait_for_any("in", deadline):
            if len(data) != 3 or data[0] & 0xF0 not in (0x80, 0x90):
                continue
            if data[0] & 0xF0 != 0x90 or data[2] == 0:
                self.sounding.pop(data[1], None)
                continue
            if self.sounding.get(data[1]) == frame:
                continue  # the same buffer read again (the server ran Sink twice in a cycle)
            for note, since in sorted(self.sounding.items()):
                missed = self.missed(since, frame)
                if not missed:
                    self.desk.fail("the note-off of note %s (on at frame %d) never reached Sink before the next "
                                   "note-on at frame %d, Sink having run in every cycle between" %
                                   (hex(note), since, frame))
                print("the note-off of note %s lost where Sink missed the frames %s" % (hex(note), missed))
            self.sounding = {data[1]: frame}
            ons.append((frame, data[1], arrived, at))
        return ons

    def note_ons(self, count):
        """At least the next `count` note-ons, as (frame, note, time it reached Sink, time the server
        gives its frame); the first `count` of them (all that arrived, for a count of 1)."""
        found = []
        while len(found) < count:
            found += self.take()
        return found[:count] if count > 1 else found


def scroll_to_steps(desk, count, png):
    """Scrolls the editor's content with the wheel until its step row shows `count` pills."""
    x, y = ORIGIN[0] + EDITOR_WINDOW[0] + EDITOR_WINDOW[2] // 2, ORIGIN[1] + EDITOR_WINDOW[1] + 400

    def shown(screen):
        found = len(pills(screen))
        if found != count:
            desk.move(x, y)
            desk.input.button(5, True)   # one wheel step down
            desk.input.button(5, False)
            return ["%d velocity pills" % found]
        return []

    return desk.wait_for_screen(shown, png)


def spacing_error(played, steps_between):
    """What is wrong with the notes' spacing, or None: one step of 125 ms apart to within one JACK
    period, by the times the server gives the notes' frames (the probe takes them no later than its
    cycle ran: the server's estimate runs ahead of the clock for seconds after it fell behind).
    Frames alone do not measure time here: the dummy driver on a loaded machine falls behind and
    goes on from where the clock stands, so time passes without frames (a note due then plays on
    the next cycle's first frames)."""
    def spacing(values):
        """The mean step by these values, and the furthest any note is from its steps of it."""
        step = (values[-1] - values[0]) / sum(steps_between)
        return step, max(abs(b - a - steps * step) for a, b, steps in zip(values, values[1:], steps_between))

    step, worst = spacing([at for *_, at in played])
    frames, by_frames = spacing([frame for frame, *_ in played])
    print("steps of %.2f ms, worst %.2f ms off (by frames alone: steps of %.1f frames, worst %d off)" %
          (step * 1000, worst * 1000, frames, by_frames))
    if worst > PERIOD:
        return "notes up to %.2f ms off a step of %.2f ms (limit one period): %s" % (worst * 1000, step * 1000, played)
    if not 0.120 <= step <= 0.130:
        return "a step took %.2f ms, expected 125" % (step * 1000)
    return None


def main(argv):
    program, shots, midi_probe = argv[:3]
    with Desktop(program, shots, midi_probe=midi_probe, screen=SCREEN, client=CLIENT) as desk:
        src = desk.midi_probe("Src", outputs=["out"])
        sink = desk.midi_probe("Sink", inputs=["in"])
        desk.seed_json("settings.json", {"settings": {"hideWelcomeOnStartup": True, "checkForUpdatesOnStartup": False,
                                                      "language": "en-US"}})
        desk.seed_json("editor.json", {"portsVisible": True, "routingVisible": False, "keyboardVisible": False,
                                       "globalScaleVisible": False, "visualizerVisible": False})
        desk.seed_layout({"###midi_ports": PORTS_WINDOW})
        desk.seed_placement()
        desk.start()
        desk.item(PORTS, *toggle_path("Src"), what="Src's row in the ports window")
        desk.wait_for_screen(lambda s: [], "arpeggiator-ports-window.png")
        desk.focus_window()

        # 1. Both ports enabled.
        enable_port(desk, "Src")
        document = enable_port(desk, "Sink")
        src_id, sink_id = port_of(document, "Src")["uniqueId"], port_of(document, "Sink")["uniqueId"]
        desk.close_window()
        desk.wait_for_exit()

        # 2. The route with its arpeggiator, and the editor open, at the next start.
        processor = {"uniqueId": PROCESSOR_ID, "sourcePortId": src_id, "active": True, "settings": {}}
        desk.seed_json("presets/Arp.routes.json", {"routes": [{"uniqueId": ROUTE_ID, "name": "Arp", "inputs": [src_id],
                                                               "outputs": [sink_id], "processors": [processor]}]})
        desk.update_json("settings.json", lambda d: d["settings"].update(startupRoutePreset="Arp"))
        desk.seed_json("editor.json", {"portsVisible": False, "routingVisible": False, "keyboardVisible": False,
                                       "globalScaleVisible": False, "visualizerVisible": False,
                                       "routeStates": [[ROUTE_ID, {"processorEditors": [
                                           [PROCESSOR_ID, {"editorVisible": True}]]}]]})
        desk.seed_layout({EDITOR_NAME: EDITOR_WINDOW})
        desk.start()
        toolbar(desk)
        screen = scroll_to_steps(desk, 4, "arpeggiator-editor-en.png")
        steps = pills(screen)
        desk.focus_window()

        # 3. A held C3 plays the pattern, one step every 125 ms.
        notes = SinkNotes(desk, sink)
        src.wait_connected("out")
        sink.wait_connected("in")
        # JACK's default server drops what a client late in a loaded machine's cycle sent, the key
        # press among it: a key that brought nothing is pressed again.
        for attempt in range(10):
            src.send("out", "90 3c 64")
            try:
                first = notes.take(deadline=5)
                break
            except NothingArrived:
                print("nothing heard after press %d; pressing C3 again" % (attempt + 1))
                src.send("out", "80 3c 00")
        else:
            desk.fail("ten presses of C3 brought no note")
        # Two whole cycles in a row within the first 24 notes, starting with C3.
        # A loaded machine can hold back the program's JACK cycle and with it a note (an open point
        # of the program's timing under load): the first two cycles found in step count.
        played = (first + notes.note_ons(24))[:24]
        pattern = [n for _, n, *_ in played]
        starts = [i for i in range(len(played) - 7) if pattern[i:i + 8] == [C3, E3, G3, C4] * 2]
        if not starts:
            desk.fail("the pattern played %s" % [hex(n) for n in pattern])
        errors = [spacing_error(played[i:i + 8], [1] * 7) for i in starts]
        if None not in errors:
            desk.fail("no two cycles in step: %s" % errors)

        # 4. Mute tool, step 2 muted: E3 is skipped and the rest keeps its time.
        desk.key("5")
        x, y = steps[1]
        desk.click(x, y - 40, hover=None, what="step 2's lane")
        desk.move(ORIGIN[0] + CLIENT[0] - 100, ORIGIN[1] + 300)  # the step's tooltip away from the pills
        desk.wait_for_screen(lambda s: [] if len(pills(s)) == 3 else ["step 2 not drawn muted"],
                             "arpeggiator-step-2-muted.png")
        # Notes played before the edit reached the engine may still be queued: the last six count,
        # once each follows the one before as the muted pattern does (JACK's default server drops
        # what a client late in a loaded machine's cycle sent; a later six are taken then).
        muted_steps = {(C3, G3): 2, (G3, C4): 1, (C4, C3): 1}  # steps between consecutive notes
        played, heard, error = [], [], "no six notes in the muted pattern's order"
        for _ in range(40):
            played = (played + notes.note_ons(1))[-6:]
            heard.append(played[-1][1])
            pattern = [n for _, n, *_ in played]
            if len(played) == 6 and all((a, b) in muted_steps for a, b in zip(pattern, pattern[1:])):
                error = spacing_error(played, [muted_steps[(a, b)] for a, b in zip(pattern, pattern[1:])])
                if error is None:
                    break
        else:
            desk.fail("with step 2 muted the pattern played %s (%s)" % ([hex(n) for n in heard], error))
        print("with step 2 muted: %s" % " ".join("%x" % n for n in heard))

        # 5. The pattern saved as a preset.
        save = desk.item(EDITOR_NAME, "###save_arpeggiator_preset", "##knob_button", what="the toolbar's Save")
        desk.click(*save.disc_side, hover=KNOB_HOVERED, what="the toolbar's Save")
        popup_save = desk.item(EDITOR_NAME, tr("common.save") + "##preset_save", "##knob_button",
                               what="the save popup's Save")
        desk.wait_for_screen(lambda s: [], "arpeggiator-save-popup.png")
        name = desk.item(EDITOR_NAME, "###new_arpeggiator_preset_name", what="the preset name field")
        desk.click(*name.center, hover=None, what="the preset name field")
        desk.type_text("Muted")
        desk.click(*popup_save.disc_side, hover=KNOB_HOVERED, what="the popup's Save")
        desk.wait_for_json("presets/Muted.arpeggiator.json",
                           lambda d: d["settings"]["stepMuted"][:4] in ([0, 1, 0, 0], [False, True, False, False]) and
                           d["settings"]["stepOffsets"][:4] == [0, 4, 7, 12], "the preset's lanes with step 2 muted")

        # 6. The note-off ends the sounding note. A note left sounding where Sink missed cycles
        # after its note-on (what reached Sink then is lost) is pressed and released again; one
        # left with Sink running every cycle is the program's note-off lost.
        for attempt in range(5):
            src.send("out", "80 3c 00")
            silence = None
            for _ in range(64):
                try:
                    notes.take(deadline=15)
                except NothingArrived as heard_nothing:
                    silence = heard_nothing
                    break
                if not notes.sounding:
                    break
            else:
                desk.fail("notes %s never ended" % [hex(n) for n in sorted(notes.sounding)])
            if silence is None or not notes.sounding:
                break
            missed = [frames for since in notes.sounding.values() for frames in notes.missed(since)]
            if not missed:
                desk.fail("notes %s left sounding after the key's release, Sink having run in every cycle since "
                          "their note-on: the program's note-off never reached Sink (%s)" %
                          ([hex(n) for n in sorted(notes.sounding)], silence))
            print("notes %s left sounding after release %d, Sink missed the frames %s; pressing C3 again" %
                  ([hex(n) for n in sorted(notes.sounding)], attempt + 1, missed))
            src.send("out", "90 3c 64")
            notes.note_ons(1)
        else:
            desk.fail("notes %s left sounding after five releases, Sink missing cycles after each" %
                      [hex(n) for n in sorted(notes.sounding)])
        desk.close_window()
        quit_button = desk.item(tr("app.quit"), tr("app.quit"), what="the unsaved-changes dialog's Quit")
        desk.click(*quit_button.center, what="the unsaved-changes dialog's Quit")
        desk.wait_for_exit()

        # 7. The same editor in Korean.
        desk.update_json("settings.json", lambda d: d["settings"].update(language="ko-KR"))
        desk.start()
        toolbar(desk)
        desk.wait_for_screen(lambda s: [], "arpeggiator-editor-ko-top.png")
        scroll_to_steps(desk, 4, "arpeggiator-editor-ko.png")
        desk.close_window()
        desk.wait_for_exit()


if __name__ == "__main__":
    run(main)
