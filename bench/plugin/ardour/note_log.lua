ardour { ["type"] = "dsp", name = "Korvane Bench Note Log", category = "Utility", license = "MIT", author = "Korvane",
	description = "Passes MIDI through and counts the note-ons of a rolling transport: from the first one on against a grid of 6000 samples (1/16 at 120 bpm and 48 kHz), against the places of sixteenths on a tempo map of 120 bpm (or the tempo set) with up to two tempo changes (its input parameters), in 8 s of rolling against the sixteenths of that map where the transport stands (a loop's passes), and all of them; the figures are its output parameters" }

function dsp_ioconfig () return { { midi_in = 1, midi_out = 1, audio_in = -1, audio_out = -1 } } end
function dsp_has_midi_input () return true end
function dsp_has_midi_output () return true end

function dsp_params ()
	return {
		{ ["type"] = "output", name = "note-ons in 2 s", min = 0, max = 1000000 },
		{ ["type"] = "output", name = "note-ons in 4 s", min = 0, max = 1000000 },
		{ ["type"] = "output", name = "more than a sample off the grid", min = 0, max = 1000000 },
		{ ["type"] = "output", name = "shortest interval", min = 0, max = 1000000 },
		{ ["type"] = "output", name = "longest interval", min = 0, max = 1000000 },
		{ ["type"] = "output", name = "first note-on", min = 0, max = 100000000 },
		{ ["type"] = "output", name = "note-ons", min = 0, max = 1000000 },
		{ ["type"] = "output", name = "note-ons in 8 s", min = 0, max = 1000000 },
		{ ["type"] = "output", name = "more than a sample off its place in 8 s", min = 0, max = 1000000 },
		{ ["type"] = "output", name = "largest distance from its place in 8 s", min = 0, max = 1000000 },
		{ ["type"] = "input", name = "first change (quarter note)", min = 0, max = 100000, default = 0 },
		{ ["type"] = "input", name = "tempo after it", min = 1, max = 1000, default = 120 },
		{ ["type"] = "input", name = "second change (quarter note)", min = 0, max = 100000, default = 0 },
		{ ["type"] = "input", name = "tempo after that", min = 1, max = 1000, default = 120 },
		{ ["type"] = "input", name = "tempo from the start", min = 1, max = 1000, default = 120 },
		{ ["type"] = "output", name = "note-ons in 8 s rolled", min = 0, max = 1000000 },
		{ ["type"] = "output", name = "more than a sample off the transport's sixteenths in 8 s rolled", min = 0, max = 1000000 },
		{ ["type"] = "output", name = "largest distance from the transport's sixteenths in 8 s rolled", min = 0, max = 1000000 },
	}
end

local first, last, in2, in4, off, shortest, longest, all = -1, -1, 0, 0, 0, 1e9, 0, 0
local in8, off8, largest, firstBeat = 0, 0, 0, 0
-- Samples rolled before this cycle, and the note-ons of 8 s rolled from the first one.
local rolled, firstRolled, rolled8, offRolled8, largestRolled8 = 0, -1, 0, 0, 0

-- The tempo map's segments: 120 bpm from the start, then the changes that are set (a change at 0
-- is none).
local function segments ()
	local c = CtrlPorts:array ()
	local list = { { beat = 0, tempo = c[15] } }
	if c[11] > 0 then list[#list + 1] = { beat = c[11], tempo = c[12] } end
	if c[11] > 0 and c[13] > c[11] then list[#list + 1] = { beat = c[13], tempo = c[14] } end
	return list
end

local function sample_at (beat)
	local sample, list = 0, segments ()
	for i, seg in ipairs (list) do
		local upto = list[i + 1] and math.min (beat, list[i + 1].beat) or beat
		if upto > seg.beat then sample = sample + (upto - seg.beat) * 60 * 48000 / seg.tempo end
	end
	return sample
end

local function beat_at (sample)
	local lo, hi = 0, 100000
	for _ = 1, 80 do
		local mid = (lo + hi) / 2
		if sample_at (mid) < sample then lo = mid else hi = mid end
	end
	return (lo + hi) / 2
end

function dsp_run (_, _, n_samples)
	local cnt = 1
	local rolling = Session:transport_rolling ()
	local start = Session:transport_sample ()
	for _, b in pairs (midiin) do
		local d = b["data"]
		midiout[cnt] = { time = b["time"], data = d }
		cnt = cnt + 1
		if rolling and #d == 3 and (d[1] & 0xf0) == 0x90 and d[3] > 0 then
			all = all + 1
			local at = start + b["time"] - 1
			local elapsed = rolled + b["time"] - 1
			if firstRolled < 0 then firstRolled = elapsed end
			if elapsed - firstRolled < 384000 then
				rolled8 = rolled8 + 1
				local place = sample_at (math.floor (beat_at (at) * 4 + 0.5) / 4)
				if math.abs (at - place) > 1 then offRolled8 = offRolled8 + 1 end
				largestRolled8 = math.max (largestRolled8, math.abs (at - place))
			end
			if first < 0 then
				first = at
				firstBeat = beat_at (at)
			end
			local since = at - first
			if since < 384000 then
				in8 = in8 + 1
				local step = math.floor ((beat_at (at) - firstBeat) * 4 + 0.5)
				local distance = math.abs (at - sample_at (firstBeat + step / 4))
				if distance > 1 then off8 = off8 + 1 end
				largest = math.max (largest, distance)
			end
			if since < 96000 then in2 = in2 + 1 end
			if since < 192000 then
				in4 = in4 + 1
				local step = math.floor (since / 6000 + 0.5)
				if math.abs (since - step * 6000) > 1 then off = off + 1 end
				if last >= 0 then
					shortest = math.min (shortest, at - last)
					longest = math.max (longest, at - last)
				end
			end
			last = at
		end
	end
	local ctrl = CtrlPorts:array ()
	ctrl[1] = in2; ctrl[2] = in4; ctrl[3] = off; ctrl[4] = shortest; ctrl[5] = longest; ctrl[6] = first; ctrl[7] = all
	ctrl[8] = in8; ctrl[9] = off8; ctrl[10] = largest
	ctrl[16] = rolled8; ctrl[17] = offRolled8; ctrl[18] = largestRolled8
	if rolling then rolled = rolled + n_samples end
end
