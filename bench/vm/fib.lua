-- Recursive Fibonacci of 25, the same program as BM_VM_Fib25; prints milliseconds per run.
local function fib(n)
  if n < 2 then return n end
  return fib(n - 1) + fib(n - 2)
end
local runs = 10
local t = os.clock()
for _ = 1, runs do fib(25) end
print(string.format("%.3f", (os.clock() - t) / runs * 1000))
