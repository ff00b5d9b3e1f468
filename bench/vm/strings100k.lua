-- String building of 100,000 appends once, for the whole-process timings of bench/vm_compare.sh
-- (the program of the runner's strings100k game).
local s = ""
local i = 0
while i < 100000 do
  s = s .. "x"
  i = i + 1
end
print(#s)
