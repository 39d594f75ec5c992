ardour { ["type"] = "dsp", name = "Korvane Bench Held Key", category = "Utility", license = "MIT", author = "Korvane",
	description = "Passes MIDI through and presses one key (C4) in the first rolling cycle, never releasing it" }

function dsp_ioconfig () return { { midi_in = 1, midi_out = 1, audio_in = -1, audio_out = -1 } } end
function dsp_has_midi_input () return true end
function dsp_has_midi_output () return true end

local pressed = false

function dsp_run (_, _, n_samples)
	local cnt = 1
	for _, b in pairs (midiin) do
		midiout[cnt] = { time = b["time"], data = b["data"] }
		cnt = cnt + 1
	end
	if not pressed and Session:transport_rolling () then
		midiout[cnt] = { time = 1, data = { 0x90, 60, 100 } }
		pressed = true
	end
end
