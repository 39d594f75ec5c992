-- ardour7-lua: a new session at 48 kHz on the Dummy back end (1,024-sample cycles, 120 bpm), one MIDI
-- track with the held key, Korvane and the note log; Korvane's arpeggiator (1/16, one step) arrives
-- through the instance bridge as the desktop program sends it; then 5 s of rolling transport. Then
-- the plug-in is deactivated, the key released meanwhile (Ardour passes the note-off around the
-- inactive plug-in), and the plug-in activated again: its note-ons in the next 2 s.
-- With KORVANE_BENCH_TEMPO_CHANGES=1 the tempo map goes from 120 to 97 bpm at quarter note 6 and
-- to 137.5 at 11, both inside a cycle, and the note-ons of 9 s are held against their places.
-- With KORVANE_BENCH_LOOP=1 the tempo is 110 bpm and the transport loops over quarter notes 4 to 8
-- (Ardour splits its cycle at the loop's end): the note-ons of 8 s rolled, each against the
-- sixteenth nearest where the transport stands.
local changes = os.getenv ("KORVANE_BENCH_TEMPO_CHANGES") == "1"
local loop = os.getenv ("KORVANE_BENCH_LOOP") == "1"
AudioEngine:set_backend ("None (Dummy)", "", "")
local folder = os.getenv ("KORVANE_BENCH_DIR") .. "/session"
create_session (folder, "arpeggiator", 48000)
if loop then
	-- The Lua bindings make no loop range: the session file gets one and is loaded again.
	Session:save_state ("", false, false, false, false, false)
	close_session ()
	local file = folder .. "/arpeggiator.ardour"
	local f = io.open (file)
	local xml = f:read ("*a")
	f:close ()
	xml = xml:gsub ("<Locations/>", '<Locations><Location id="900001" name="Loop" start="b7680" end="b15360" '
		.. 'flags="IsAutoLoop" locked="0" timestamp="1" cue="0"/></Locations>', 1)
	f = io.open (file, "w")
	f:write (xml)
	f:close ()
	load_session (folder, "arpeggiator")
	assert (Session:locations ():auto_loop_location (), "no loop range")
end
print (string.format ("%d Hz, %d-sample cycles", Session:nominal_sample_rate (), Session:get_block_size ()))
local tracks = Session:new_midi_track (ARDOUR.ChanCount (ARDOUR.DataType ("midi"), 1),
	ARDOUR.ChanCount (ARDOUR.DataType ("audio"), 2), true, ARDOUR.PluginInfo (), nil, nil, 1, "Arpeggiator",
	ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true, false)
local track = tracks:front ()
local function insert (name, kind, index)
	local p = ARDOUR.LuaAPI.new_plugin (Session, name, kind, "")
	assert (not p:isnil (), "no plug-in " .. name)
	assert (track:add_processor_by_index (p, index, nil, true) == 0, "cannot insert " .. name)
	return p
end
local held = insert ("Korvane Bench Held Key", ARDOUR.PluginType.Lua, 0)
local korvane = insert ("Korvane", ARDOUR.PluginType.VST3, 1)
local log = insert ("Korvane Bench Note Log", ARDOUR.PluginType.Lua, 2)

local root = os.getenv ("LOCALAPPDATA") .. "/Korvane/vst3"
local function read (path)
	local f = io.open (path)
	if not f then return nil end
	local text = f:read ("*a")
	f:close ()
	return text
end
local id, version
for _ = 1, 200 do
	local ls = io.popen ("ls " .. root .. "/instances 2>/dev/null")
	local name = ls:read ("*l")
	ls:close ()
	if name then
		id = name:gsub ("%.json$", "")
		version = (read (root .. "/instances/" .. name) or ""):match ('"version":"([^"]+)"')
		if version then break end
	end
	ARDOUR.LuaAPI.usleep (100000)
end
assert (id and version, "no instance file")
os.execute ("mkdir -p " .. root .. "/commands")
local command = io.open (root .. "/commands/" .. id .. ".json", "w")
command:write ('{"revision":1,"version":"' .. version .. '","modifiers":[],"processors":[{"uniqueId":42,"active":true,'
	.. '"settings":{"stepRateIndex":4,"stepCount":1,"stepOffsets":[0],"stepMuted":[0],"stepTies":[0],'
	.. '"stepVelocityOffsets":[0],"stepGateLength":[100]}}]}')
command:close ()
local applied = false
for _ = 1, 200 do
	applied = (read (root .. "/instances/" .. id .. ".json") or ""):find ('"revision":1') ~= nil
	if applied then break end
	ARDOUR.LuaAPI.usleep (100000)
end
assert (applied, "the arpeggiator did not arrive")

if changes then
	local tm = Temporal.TempoMap.fetch_writable ()
	tm:set_tempo (Temporal.Tempo (97, 97, 4), Temporal.timepos_t.from_ticks (Temporal.ticks_per_beat * 6))
	tm:set_tempo (Temporal.Tempo (137.5, 137.5, 4), Temporal.timepos_t.from_ticks (Temporal.ticks_per_beat * 11))
	Temporal.TempoMap.update (tm)
	ARDOUR.LuaAPI.set_processor_param (log, 10, 6)
	ARDOUR.LuaAPI.set_processor_param (log, 11, 97)
	ARDOUR.LuaAPI.set_processor_param (log, 12, 11)
	ARDOUR.LuaAPI.set_processor_param (log, 13, 137.5)
end

if loop then
	local tm = Temporal.TempoMap.fetch_writable ()
	tm:set_tempo (Temporal.Tempo (110, 110, 4), Temporal.timepos_t.from_ticks (0))
	Temporal.TempoMap.update (tm)
	ARDOUR.LuaAPI.set_processor_param (log, 14, 110)
end

Session:request_locate (0, false, ARDOUR.LocateTransportDisposition.MustStop, ARDOUR.TransportRequestSource.TRS_UI)
ARDOUR.LuaAPI.usleep (500000)
if loop then
	Session:request_play_loop (true, true)
else
	Session:request_roll (ARDOUR.TransportRequestSource.TRS_UI)
end
ARDOUR.LuaAPI.usleep ((changes or loop) and 9000000 or 5000000)

local v = {}
for i = 0, 17 do v[i] = ARDOUR.LuaAPI.get_processor_param (log, i, false) end
if loop then
	-- Sixteenths in 8 s from the first note-on, one after another whether the loop went back or not.
	local due = math.ceil (384000 / (48000 * 60 / 110 / 4))
	print (string.format ("loop: note-ons in 8 s: %d (due %d); more than a sample off its sixteenth: %d; "
		.. "largest distance %.2f samples", v[15], due, v[16], v[17]))
	Session:request_stop (false, false, ARDOUR.TransportRequestSource.TRS_UI)
	close_session ()
	return
end
if changes then
	-- Sixteenths from the first note-on (quarter note 0 plus a sample) in 8 s: 24 at 120 bpm, then
	-- 5 quarter notes at 97, then 137.5 bpm to the end.
	local rest = 8 - 3 - 5 * 60 / 97
	print (string.format ("tempo changes: note-ons in 8 s: %d (due %d); more than a sample off its place: %d; "
		.. "largest distance %.2f samples", v[7], 24 + 20 + math.floor (rest * 137.5 / 60 * 4) + 1, v[8], v[9]))
	Session:request_stop (false, false, ARDOUR.TransportRequestSource.TRS_UI)
	close_session ()
	return
end
print (string.format ("first note-on at sample %d; note-ons in 2 s: %d (grid 16), in 4 s: %d (grid 32); "
	.. "more than a sample off the grid: %d; intervals %d..%d samples", v[5], v[0], v[1], v[2], v[3], v[4]))

korvane:deactivate ()
ARDOUR.LuaAPI.usleep (300000)
ARDOUR.LuaAPI.set_processor_param (held, 0, 1)
ARDOUR.LuaAPI.usleep (300000)
korvane:activate ()
local before = ARDOUR.LuaAPI.get_processor_param (log, 6, false)
ARDOUR.LuaAPI.usleep (2000000)
print (string.format ("note-ons in the 2 s after the key was released while the plug-in was inactive: %d",
	ARDOUR.LuaAPI.get_processor_param (log, 6, false) - before))
Session:request_stop (false, false, ARDOUR.TransportRequestSource.TRS_UI)
close_session ()
