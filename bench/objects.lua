-- bench/objects.prg in Lua 5.4: a method call through a metatable in a loop of 10,000,000, and a
-- table of 500,000 string keys built in scattered order, then every key looked up. Times are
-- processor time (os.clock), as vl_bench_objects measures.
local Counter = {}
Counter.__index = Counter
function Counter.new() return setmetatable({ n = 0 }, Counter) end
function Counter:inc() self.n = self.n + 1; return self end

local t = os.clock()
local o = Counter.new()
for _ = 1, 10000000 do o:inc() end
print(string.format("%-12s %d %d ms (lua)", "method", o.n, math.floor((os.clock() - t) * 1000)))

t = os.clock()
local n, h, s = 500000, {}, 0
for i = 0, n - 1 do
  local key = (i * 4093) % n
  h["key" .. tostring(key)] = key
end
for i = 0, n - 1 do s = s + h["key" .. tostring(i)] end
print(string.format("%-12s %d %d ms (lua)", "hash", s, math.floor((os.clock() - t) * 1000)))
