-- Numeric loop of ten million steps once, for the whole-process timings of bench/vm_compare.sh
-- (the program of the runner's loop10m game).
local s = 0
local i = 0
while i < 10000000 do
  s = s + i * 0.5
  i = i + 1
end
print(s)
