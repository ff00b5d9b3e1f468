-- The numeric loop of ten million steps once in Lua's own numeric for (the form a Lua programmer
-- writes; loop10m.lua is the same work as a while loop), for the whole-process timings of
-- bench/vm_compare.sh against the runner's loop10m_for game.
local s = 0
for i = 0, 9999999 do
  s = s + i * 0.5
end
print(s)
