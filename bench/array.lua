-- The array workload of vl_bench: 1,000,000 numbers appended one by one, then three summing
-- passes over the array by index.
local function array(n)
  local a, s = {}, 0
  for i = 1, n do a[#a + 1] = i end
  local len = #a
  for _ = 1, 3 do
    for i = 1, len do s = s + a[i] end
  end
  return s
end
return function() return array(1000000) end
