#!/usr/bin/env python3
"""The running plug-in instances window against a real plug-in instance:
 1. a host process of our own (korvane_test_host_runner) runs the built plug-in on track "Lead"
    with its bridge in the program's app data folder; beside it two instance files as only
    another build writes them: one of another version ("Bass") and one whose processor list this
    build cannot read ("Pads"), their heartbeats kept fresh here;
 2. the instances window lists the three (screenshot), the version badge shows on "Bass" and its
    edit button stays disabled;
 3. the edit button of "Pads" opens its configuration window read-only with the callout; an
    arpeggiator added there is taken back and no command file is ever written for it;
 4. the edit button of "Lead" opens its configuration window; an arpeggiator added through the
    processors picker reaches the plug-in (its instance file reports the processor at revision 1);
 5. with LANGUAGE ko-KR the same window is drawn again (screenshot).
Window places are seeded (ui.ini); rows are in list order, which follows the seeded files' names.

Usage: instances_scenario_test.py PROGRAM SCREENSHOT_FOLDER HOST_RUNNER BUNDLE [LANGUAGE...]
"""
import json
import os
import subprocess
import threading
import time

from harness import DEADLINE, ORIGIN, Colors, Desktop, near, rgb, run, tr

def at(window, dx, dy):
    return (ORIGIN[0] + window[0] + dx, ORIGIN[1] + window[1] + dy)


SCREEN, CLIENT = (2000, 1100), (1800, 960)
# Right of the main part, where the instances' configuration windows open.
VST_WINDOW = (1040, 40, 740, 440)
FILTER = at(VST_WINDOW, 300, 128)
FIRST_ROW_EDIT = at(VST_WINDOW, 660, 227)
# An instance's configuration window; its processors header and add button, with and without the
# read-only callout above them.
CONFIG_WINDOW = (10, 40, 1010, 700)
PROCESSORS_HEADER = {True: at(CONFIG_WINDOW, 500, 318), False: at(CONFIG_WINDOW, 500, 252)}
ADD_PROCESSOR = {True: at(CONFIG_WINDOW, 36, 376), False: at(CONFIG_WINDOW, 36, 310)}
KNOB_DISABLED = (48, 50, 57)
ROWS = (at(VST_WINDOW, 20, 200), at(VST_WINDOW, 720, 420))
KNOB = rgb((0.2033, 0.2133, 0.2386))
KNOB_HOVERED = rgb((0.2832, 0.3026, 0.342))
KNOB_ON = rgb((0.2503, 0.2650, 0.2997))



class ForeignInstances:
    """Instance files of other builds, rewritten every 500 ms so their heartbeats stay fresh."""

    def __init__(self, folder, documents):
        self.folder, self.documents = folder, documents
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self._loop, daemon=True)

    def _write(self):
        os.makedirs(self.folder, exist_ok=True)
        for document in self.documents:
            document["heartbeatMs"] = int(time.time() * 1000)
            path = os.path.join(self.folder, document["instanceId"] + ".json")
            with open(path + ".tmp", "w") as out:
                json.dump(document, out)
            os.replace(path + ".tmp", path)

    def _loop(self):
        while not self.stop.wait(0.5):
            self._write()

    def __enter__(self):
        self._write()
        self.thread.start()
        return self

    def __exit__(self, *args):
        self.stop.set()
        self.thread.join()
        return False


def instance_files(desk):
    folder = os.path.join(desk.data, "vst3", "instances")
    found = {}
    for name in os.listdir(folder) if os.path.isdir(folder) else []:
        try:
            with open(os.path.join(folder, name)) as source:
                document = json.load(source)
            found[document.get("trackName")] = document
        except (OSError, ValueError):
            pass
    return found


def instance_key(instance_id):
    """The editor key of an instance's session window: FNV-1a 64 of the id, top bit set."""
    value = 0xcbf29ce484222325
    for byte in instance_id.encode():
        value = ((value ^ byte) * 0x100000001b3) & 0xFFFFFFFFFFFFFFFF
    return value | (1 << 63)


def knob_looks(screen, point, colors):
    x, y = point
    return any(near(screen.pixel(x + dx, y + dy), c, 4) for dx in (-8, 8) for dy in (-8, 8) for c in colors)


def show_only(desk, name):
    """Types the name into the window's filter, so that instance is the only row."""
    desk.click(*FILTER, hover=None, what="the filter")
    desk.wait_for_screen(lambda s: [], "filter-active.png")  # the field has taken the click
    desk.key("End", *(["BackSpace"] * 12))  # every name here is shorter
    desk.type_text(name)
    desk.wait_for_screen(lambda s: [] if knob_looks(s, FIRST_ROW_EDIT, (KNOB, KNOB_HOVERED, KNOB_ON, KNOB_DISABLED))
                         else ["no row for %s" % name], "filter-%s.png" % name.lower())


def add_arpeggiator(desk, read_only, shot, language):
    """Opens the processors section of the configuration window and adds an arpeggiator."""
    header, add = PROCESSORS_HEADER[read_only], ADD_PROCESSOR[read_only]
    desk.move(*header)
    desk.wait_for_screen(lambda s: [], "header-hovered.png")
    desk.click(*header, hover=None, what="the processors header")
    desk.click(*add, hover=KNOB_HOVERED, what="the add-processor button")
    window = desk.window_named("###route_config_")
    entry = desk.item(window, "route_processors", "##filtered_popup", label=tr("processor.arpeggiator", language),
                      what="the processor picker's arpeggiator entry")
    desk.wait_for_screen(lambda s: [], "picker-" + shot)
    desk.click(*entry.at(-16, entry.height // 2), hover=Colors.HOVERED, what="the picker's arpeggiator entry")
    desk.wait_for_screen(lambda s: [], shot)


def wait_for_instance(desk, predicate, what):
    end = time.monotonic() + DEADLINE
    while time.monotonic() < end:
        document = instance_files(desk).get("Lead")
        if document and predicate(document):
            return document
        time.sleep(0.05)
    desk.fail("the plug-in's instance file never showed %s" % what)


def scenario(desk, runner, bundle, language, shots_only):
    desk.seed_json("settings.json", {"settings": {"hideWelcomeOnStartup": True, "checkForUpdatesOnStartup": False,
                                                  "language": language}})
    desk.seed_json("editor.json", {"portsVisible": False, "routingVisible": False, "keyboardVisible": False,
                                   "globalScaleVisible": False, "visualizerVisible": False, "vstVisible": True})
    desk.seed_placement()
    host = subprocess.Popen([runner, bundle, "Lead"], env=desk.env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, text=True)
    try:
        lead = wait_for_instance(desk, lambda d: True, "the running instance")
        version = lead["version"]
        common = {"name": "Korvane", "hostName": "Other Host", "revision": 1, "modifiers": [], "trackColor": None}
        foreign = [dict(common, instanceId="f000000000000000000000000000000b", version="0.0.1", trackName="Bass",
                        processors=[]),
                   dict(common, instanceId="f000000000000000000000000000000c", version=version, trackName="Pads",
                        processors=[{"kind": "looper"}])]
        pads_id = foreign[1]["instanceId"]
        desk.seed_layout({"###vst_plugins": VST_WINDOW,
                          "###route_config_%d" % instance_key(pads_id): CONFIG_WINDOW,
                          "###route_config_%d" % instance_key(lead["instanceId"]): CONFIG_WINDOW})
        with ForeignInstances(os.path.join(desk.data, "vst3", "instances"), foreign):
            desk.start()
            desk.wait_for_screen(lambda s: [] if desk.has_color(s, ROWS[0] + ROWS[1], KNOB) else ["no rows yet"],
                                 "instances-%s.png" % language)
            desk.focus_window()
            if shots_only:
                show_only(desk, "Pads")
                desk.click(*FIRST_ROW_EDIT, hover=KNOB_HOVERED, what="the edit button of Pads")
                desk.wait_for_screen(lambda s: [], "pads-read-only-%s.png" % language)
                desk.close_window()
                desk.wait_for_exit()
                return
            # 2. Another version: its badge, and its edit button disabled.
            show_only(desk, "Bass")
            desk.wait_for(lambda s: knob_looks(s, FIRST_ROW_EDIT, (KNOB_DISABLED,)), "Bass's disabled edit button")
            # 3. The unreadable instance opens read-only; an arpeggiator added there is taken back.
            show_only(desk, "Pads")
            desk.click(*FIRST_ROW_EDIT, hover=KNOB_HOVERED, what="the edit button of Pads")
            add_arpeggiator(desk, True, "pads-read-only-%s.png" % language, language)
            desk.click(*FIRST_ROW_EDIT, hover=None, what="the edit button of Pads, to close its window")
            # 4. The real instance: an arpeggiator added in its configuration window reaches it.
            show_only(desk, "Lead")
            desk.click(*FIRST_ROW_EDIT, hover=KNOB_HOVERED, what="the edit button of Lead")
            add_arpeggiator(desk, False, "lead-arpeggiator-%s.png" % language, language)
            wait_for_instance(desk, lambda d: d["revision"] == 1 and len(d["processors"]) == 1,
                              "the arpeggiator applied at revision 1")
            desk.close_window()
            desk.wait_for_exit()
        pads = os.path.join(desk.data, "vst3", "commands", "f000000000000000000000000000000c.json")
        if os.path.exists(pads):
            desk.fail("a command was written for the instance with an unreadable processor list")
    finally:
        host.stdin.close()
        host.wait(timeout=DEADLINE)


def main(argv):
    program, shots, runner, bundle = argv[:4]
    languages = argv[4:] or ["en-US"]
    for index, language in enumerate(languages):
        with Desktop(program, shots, screen=SCREEN, client=CLIENT) as desk:
            scenario(desk, runner, bundle, language, shots_only=index > 0)


if __name__ == "__main__":
    run(main)
