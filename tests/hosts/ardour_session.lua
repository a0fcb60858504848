-- Builds an Ardour session headless (ardour7-lua, the dummy backend): one
-- audio track with an LV2 plug-in first in its chain, held steps of
-- automation on the plug-in's controls, and a silent region of the given
-- length whose files the caller overwrites with its test signal (headless
-- Lua has no file import). Prints the region's files and the latency Ardour
-- sees for the plug-in.
-- Usage: ardour7-lua ardour_session.lua DIR NAME RATE SECONDS CHANNELS URI
--            PORT=TIME:VALUE,TIME:VALUE... [PORT=...]
-- A control holds each value from its time (in seconds) to the next one's.
local dir, name = arg[1], arg[2]
local rate, seconds, channels = tonumber(arg[3]), tonumber(arg[4]), tonumber(arg[5])
local uri = arg[6]

AudioEngine:set_backend("None (Dummy)", "", "")
local session = create_session(dir, name, rate)
assert(session, "could not create the session " .. dir)

local track = session:new_audio_track(channels, 2, nil, 1, "in", ARDOUR.PresentationInfo.max_order,
                                      ARDOUR.TrackMode.Normal, true):front()
-- In audio time: a plug-in created with plain new_plugin gets its automation
-- in beat time, which an export does not play.
local plugin = ARDOUR.LuaAPI.new_plugin_with_time_domain(session, uri, ARDOUR.PluginType.LV2,
                                                         Temporal.TimeDomain.AudioTime, "")
assert(not plugin:isnil(), "Ardour does not find the LV2 plug-in " .. uri)
assert(track:add_processor_by_index(plugin, 0, nil, true) == 0, "could not add " .. uri)

for i = 7, #arg do
  local port, points = arg[i]:match("^(%d+)=(.+)$")
  assert(port, "not PORT=TIME:VALUE,...: " .. arg[i])
  local control = plugin:to_automatable():automation_control(
    Evoral.Parameter(ARDOUR.AutomationType.PluginAutomation, 0, tonumber(port)), false)
  assert(not control:isnil(), uri .. " has no control on port " .. port)
  local list = control:alist()
  local previous = nil
  for time, value in points:gmatch("([%d.]+):(-?[%d.]+)") do
    local at = math.floor(tonumber(time) * rate + 0.5)
    -- A point one sample earlier holds the value before it: a step, not a
    -- ramp from the previous point.
    if previous ~= nil and at > 0 then list:add(Temporal.timepos_t(at - 1), previous, false, false) end
    list:add(Temporal.timepos_t(at), tonumber(value), false, false)
    previous = tonumber(value)
  end
  control:set_automation_state(ARDOUR.AutoState.Play)
end

-- Bouncing the empty track without processing gives a silent region with
-- one file per channel.
local frames = math.floor(seconds * rate + 0.5)
local region = track:bounce_range(0, frames, ARDOUR.InterThreadInfo(), ARDOUR.LuaAPI.nil_proc(), false, "")
assert(not region:isnil() and region:length():samples() == frames, "the bounce gave no region")
track:playlist():add_region(region, Temporal.timepos_t(0), 1, false)
for c = 0, channels - 1 do
  print("source " .. region:source(c):name())
end
print("latency " .. plugin:signal_latency())

session:save_state("", false, false, false, false, false)
close_session()
