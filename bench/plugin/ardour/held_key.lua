ardour { ["type"] = "dsp", name = "Korvane Bench Held Key", category = "Utility", license = "MIT", author = "Korvane",
	description = "Passes MIDI through, presses one key (C4) in the first rolling cycle and releases it once its release parameter is set" }

function dsp_ioconfig () return { { midi_in = 1, midi_out = 1, audio_in = -1, audio_out = -1 } } end
function dsp_has_midi_input () return true end
function dsp_has_midi_output () return true end
function dsp_params () return { { ["type"] = "input", name = "release", min = 0, max = 1, default = 0, toggled = true } } end

local pressed, released = false, false

function dsp_run (_, _, n_samples)
	local cnt = 1
	for _, b in pairs (midiin) do
		midiout[cnt] = { time = b["time"], data = b["data"] }
		cnt = cnt + 1
	end
	if not pressed and Session:transport_rolling () then
		midiout[cnt] = { time = 1, data = { 0x90, 60, 100 } }
		cnt = cnt + 1
		pressed = true
	end
	if pressed and not released and CtrlPorts:array ()[1] > 0.5 then
		midiout[cnt] = { time = 1, data = { 0x80, 60, 0 } }
		released = true
	end
end
