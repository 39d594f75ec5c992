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
Window places are seeded (ui.ini); rows, buttons, the filter and the processors picker are found
by their ImGui ids (a row's is its instance id).

Usage: instances_scenario_test.py PROGRAM SCREENSHOT_FOLDER HOST_RUNNER BUNDLE [LANGUAGE...]
"""
import json
import os
import subprocess
import threading
import time

from children import popen
from harness import DEADLINE, Colors, Desktop, run, tr

SCREEN, CLIENT = (2000, 1100), (1800, 960)
VST = "###vst_plugins"
# Right of the main part, where the instances' configuration windows open.
VST_WINDOW = (1040, 40, 740, 440)
CONFIG_WINDOW = (10, 40, 1010, 700)
BASS_ID, PADS_ID = "f000000000000000000000000000000b", "f000000000000000000000000000000c"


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


def edit_button(desk, instance_id, name, **options):
    """The edit button of an instance's row in the instances window."""
    return desk.item(VST, instance_id, "##edit_vst_route", "##knob_button", what="the edit button of %s" % name,
                     **options)


def show_only(desk, name, instances):
    """Types the name into the window's filter, so that instance is the only row. instances:
    {name: instance id} of every instance listed."""
    field = desk.item(VST, "##vst_filter", what="the instances filter")
    desk.click(*field.center, hover=None, what="the instances filter")  # a text field has no hover look
    desk.key("ctrl+a", "BackSpace")
    desk.item(VST, "##vst_filter", until=lambda f: f.text == "", what="the instances filter empty")
    for other in instances:
        edit_button(desk, instances[other], other)
    desk.type_text(name)
    desk.item(VST, "##vst_filter", until=lambda f: f.text == name, what="the instances filter holding %r" % name)
    for other in instances:
        if other != name:
            edit_button(desk, instances[other], other, present=False)
    desk.wait_for_screen(lambda s: [], "filter-%s.png" % name.lower())
    return edit_button(desk, instances[name], name)


def open_configuration(desk, instance_id, name):
    """Clicks an instance's edit button (its row the only one shown); returns the name of the
    configuration window it opens."""
    button = edit_button(desk, instance_id, name)
    desk.click(*button.disc_side, hover=Colors.KNOB_HOVERED, what="the edit button of %s" % name)
    window = "###route_config_%d" % instance_key(instance_id)
    desk.item(window, "processors_section_header", "##header", what="%s's configuration window" % name)
    return window


def add_arpeggiator(desk, window, shot):
    """Opens the processors section of the configuration window and adds an arpeggiator."""
    header = desk.item(window, "processors_section_header", "##header", what="the processors header")
    desk.click(*header.center, hover=None, what="the processors header")
    desk.item(window, "route_processors", "##knob_button", what="the add-processor button")
    desk.wait_for_screen(lambda s: [], "header-open-" + shot)
    desk.pick(window, "route_processors", tr("processor.arpeggiator"))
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
    host = popen([runner, bundle, "Lead"], env=desk.env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                 stderr=subprocess.DEVNULL, text=True)
    try:
        lead = wait_for_instance(desk, lambda d: True, "the running instance")
        version = lead["version"]
        common = {"name": "Korvane", "hostName": "Other Host", "revision": 1, "modifiers": [], "trackColor": None}
        foreign = [dict(common, instanceId=BASS_ID, version="0.0.1", trackName="Bass", processors=[]),
                   dict(common, instanceId=PADS_ID, version=version, trackName="Pads", processors=[{"kind": "looper"}])]
        instances = {"Lead": lead["instanceId"], "Bass": BASS_ID, "Pads": PADS_ID}
        desk.seed_layout({VST: VST_WINDOW,
                          "###route_config_%d" % instance_key(PADS_ID): CONFIG_WINDOW,
                          "###route_config_%d" % instance_key(lead["instanceId"]): CONFIG_WINDOW})
        with ForeignInstances(os.path.join(desk.data, "vst3", "instances"), foreign):
            desk.start()
            for name, instance_id in instances.items():
                edit_button(desk, instance_id, name)
            desk.wait_for_screen(lambda s: [], "instances-%s.png" % language)
            desk.focus_window()
            if shots_only:
                show_only(desk, "Pads", instances)
                open_configuration(desk, PADS_ID, "Pads")
                desk.wait_for_screen(lambda s: [], "pads-read-only-%s.png" % language)
                desk.close_window()
                desk.wait_for_exit()
                return
            # 2. Another version: its badge, and its edit button disabled.
            show_only(desk, "Bass", instances)
            edit_button(desk, BASS_ID, "Bass", until=lambda button: button.disabled)
            # 3. The unreadable instance opens read-only; an arpeggiator added there is taken back.
            show_only(desk, "Pads", instances)
            pads = open_configuration(desk, PADS_ID, "Pads")
            add_arpeggiator(desk, pads, "pads-read-only-%s.png" % language)
            desk.item(pads, "##edit_processor", "##knob_button", present=False, what="a processor row in Pads")
            button = edit_button(desk, PADS_ID, "Pads")
            desk.click(*button.disc_side, hover=None, what="the edit button of Pads, to close its window")
            desk.item(pads, present=False, what="Pads's configuration window closed")
            # 4. The real instance: an arpeggiator added in its configuration window reaches it.
            show_only(desk, "Lead", instances)
            lead_window = open_configuration(desk, lead["instanceId"], "Lead")
            add_arpeggiator(desk, lead_window, "lead-arpeggiator-%s.png" % language)
            desk.item(lead_window, "##edit_processor", "##knob_button", what="the arpeggiator's row")
            wait_for_instance(desk, lambda d: d["revision"] == 1 and len(d["processors"]) == 1,
                              "the arpeggiator applied at revision 1")
            desk.close_window()
            desk.wait_for_exit()
        if os.path.exists(os.path.join(desk.data, "vst3", "commands", PADS_ID + ".json")):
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
