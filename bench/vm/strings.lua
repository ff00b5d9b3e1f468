-- String building of 20,000 appends, the same program as BM_VM_StringBuild20K; prints milliseconds per run.
local function build(n)
  local s = ""
  local i = 0
  while i < n do
    s = s .. "x"
    i = i + 1
  end
  return #s
end
local runs = 10
local t = os.clock()
for _ = 1, runs do build(20000) end
print(string.format("%.3f", (os.clock() - t) / runs * 1000))
