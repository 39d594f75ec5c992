#!/usr/bin/env python3
"""scripts/check-include-cycles on small trees: each case writes its files into a fresh folder,
runs the checker there and compares its exit status and the lines it must print.
Usage: include_cycles_test.py <repository root>
"""
import os
import subprocess
import sys
import tempfile

checker = os.path.join(sys.argv[1], "scripts", "check-include-cycles")

# (what, files {path: text}, folders given (None: the default), exit status, lines expected)
CASES = [
    ("a header/source pair loop in plugin/, found with the default folders",
     {"plugin/Bridge.h": "", "plugin/Bridge.cpp": '#include "plugin/Processor.h"\n',
      "plugin/Processor.h": "", "plugin/Processor.cpp": '#include "plugin/Bridge.h"\n'},
     None, 1, ["include loop: plugin/Bridge <-> plugin/Processor"]),
    ("a loop across two folders",
     {"midibackend/Ports.h": '#include "audio/Devices.h"\n', "audio/Devices.cpp": '#include "midibackend/Ports.h"\n'},
     None, 1, ["include loop: audio/Devices <-> midibackend/Ports"]),
    ("a five-unit loop through sources only",
     {f"midibackend/U{i}.cpp": f'#include "midibackend/U{(i + 1) % 5}.h"\n' for i in range(5)}
     | {f"midibackend/U{i}.h": "" for i in range(5)},
     ["midibackend"], 1, ["include loop: midibackend/U0 <-> midibackend/U1 <-> midibackend/U2 <-> midibackend/U3 <-> midibackend/U4"]),
    ("one-way includes and a library header that shares a unit's name",
     {"midibackend/Backend.cpp": '#include "midibackend/State.h"\n#include "midibackend/Traffic.h"\n',
      "midibackend/Traffic.cpp": '#include "midibackend/State.h"\n#include "nlohmann/json.h"\n', "midibackend/Traffic.h": "",
      "midibackend/State.h": "", "nlohmann/json.h": ""},
     ["midibackend"], 0, []),
    ("the toolkit including a window",
     {"ui/Widgets.cpp": '#include "windows/RoutesWindow.h"\n', "windows/RoutesWindow.h": ""},
     None, 1, ["layer break: ui/Widgets (toolkit) includes windows/RoutesWindow (windows), a layer it may not reach"]),
    ("the toolkit reaching the MIDI back end, its services layer and the audio preview",
     {"ui/Piano.cpp": '#include "midibackend/Connections.h"\n#include "platform/midi/MidiServices.h"\n',
      "ui/Pickers.cpp": '#include "audio/PianoPlayback.h"\n', "midibackend/Connections.h": "",
      "platform/midi/MidiServices.h": "", "audio/PianoPlayback.h": ""},
     None, 1, ["layer break: ui/Piano (toolkit) includes midibackend/Connections (back ends), a layer it may not reach",
               "layer break: ui/Piano (toolkit) includes platform/midi/MidiServices (MIDI services), a layer it may not reach",
               "layer break: ui/Pickers (toolkit) includes audio/PianoPlayback (back ends), a layer it may not reach"]),
    ("the services including a layer above them",
     {"services/Log.cpp": '#include "midibackend/Ports.h"\n#include "ui/Theme.h"\n#include "app/MainWindow.h"\n',
      "midibackend/Ports.h": "", "ui/Theme.h": "", "app/MainWindow.h": ""},
     None, 1, ["layer break: services/Log (services) includes midibackend/Ports (back ends), a layer it may not reach",
               "layer break: services/Log (services) includes ui/Theme (toolkit), a layer it may not reach",
               "layer break: services/Log (services) includes app/MainWindow (run), a layer it may not reach"]),
    ("the engine including the services",
     {"engine/runtime/Routing.cpp": '#include "services/Log.h"\n', "services/Log.h": ""},
     None, 1, ["layer break: engine/runtime/Routing (runtime) includes services/Log (services), a layer it may not reach"]),
    ("the base out of its order: the engine on formats and platform, the shared engine on its runtime, the MIDI "
     "services layer on the runtime",
     {"engine/runtime/Routing.cpp": '#include "formats/Settings.h"\n#include "platform/threads/ThreadNames.h"\n',
      "engine/shaping/Curves.cpp": '#include "engine/runtime/Routing.h"\n', "engine/runtime/Routing.h": "",
      "platform/threads/ThreadNames.cpp": '#include "formats/Settings.h"\n',
      "platform/midi/jack/State.h": '#include "engine/runtime/UiRings.h"\n', "engine/runtime/UiRings.h": "",
      "formats/Settings.h": "", "platform/threads/ThreadNames.h": ""},
     None, 1, ["layer break: engine/runtime/Routing (runtime) includes formats/Settings (formats), a layer it may not reach",
               "layer break: engine/runtime/Routing (runtime) includes platform/threads/ThreadNames (platform), a layer it may not reach",
               "layer break: engine/shaping/Curves (shaping) includes engine/runtime/Routing (runtime), a layer it may not reach",
               "layer break: platform/threads/ThreadNames (platform) includes formats/Settings (formats), a layer it may not reach",
               "layer break: platform/midi/jack/State (MIDI services) includes engine/runtime/UiRings (runtime), a layer it may not reach"]),
    ("the base in its order",
     {"engine/runtime/Routing.cpp": '#include "engine/shaping/Records.h"\n',
      "platform/midi/jack/State.h": '#include "engine/shaping/SequencedRing.h"\n#include "platform/threads/ThreadNames.h"\n',
      "formats/Presets.cpp": '#include "engine/runtime/Routing.h"\n#include "platform/appdata/KnownFolders.h"\n',
      "engine/shaping/Records.h": "", "engine/shaping/SequencedRing.h": "", "engine/runtime/Routing.h": "",
      "platform/threads/ThreadNames.h": "", "platform/appdata/KnownFolders.h": ""},
     None, 0, []),
    ("every layer including only what it may reach",
     {"ui/Theme.cpp": '#include "services/Log.h"\n#include "platform/unicode/CodePages.h"\n#include "formats/Settings.h"\n',
      "midibackend/Ports.cpp": '#include "services/Log.h"\n#include "platform/midi/MidiServices.h"\n',
      "windows/Frame.cpp": '#include "ui/Theme.h"\n#include "midibackend/Ports.h"\n#include "audio/PianoPlayback.h"\n',
      "app/MainWindow.cpp": '#include "windows/Frame.h"\n', "tests/ui/ThemeTest.cpp": '#include "midibackend/Ports.h"\n',
      "services/Log.h": "", "platform/unicode/CodePages.h": "", "formats/Settings.h": "", "ui/Theme.h": "",
      "midibackend/Ports.h": "", "platform/midi/MidiServices.h": "", "audio/PianoPlayback.h": "", "windows/Frame.h": ""},
     None, 0, []),
    ("build output is not part of the tree",
     {"build/gen/A.h": '#include "build/gen/B.h"\n', "build/gen/B.h": '#include "build/gen/A.h"\n'},
     None, 0, []),
]

failures = []
for what, files, folders, status, lines in CASES:
    with tempfile.TemporaryDirectory() as tree:
        for path, text in files.items():
            os.makedirs(os.path.dirname(os.path.join(tree, path)), exist_ok=True)
            with open(os.path.join(tree, path), "w", encoding="utf-8") as out:
                out.write(text)
        run = subprocess.run([checker, "--root", tree] + (folders or []), capture_output=True, text=True)
        printed = run.stdout.splitlines()
        missing = [line for line in lines if line not in printed]
        if run.returncode != status or missing:
            failures.append(f"{what}: exit {run.returncode} (expected {status}), missing {missing}\n"
                            f"{run.stdout}{run.stderr}")

for failure in failures:
    print("FAIL " + failure)
print(f"{len(CASES) - len(failures)} of {len(CASES)} cases as expected")
sys.exit(1 if failures else 0)
