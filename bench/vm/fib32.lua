-- Recursive Fibonacci of 32 once, for the whole-process timings of bench/vm_compare.sh.
local function fib(n)
  if n < 2 then return n end
  return fib(n - 1) + fib(n - 2)
end
print(fib(32))
