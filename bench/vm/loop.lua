-- Numeric loop of a million steps, the same program as BM_VM_NumericLoop1M; prints milliseconds per run.
local function loop(n)
  local s = 0
  local i = 0
  while i < n do
    s = s + i * 0.5
    i = i + 1
  end
  return s
end
local runs = 5
local t = os.clock()
for _ = 1, runs do loop(1000000) end
print(string.format("%.3f", (os.clock() - t) / runs * 1000))
