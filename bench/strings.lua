-- The string building of vl_bench: UPPER(LTRIM(STR(i, 10)) + "abc") for i = 1 .. 500,000, with
-- string.format for STR and a pattern for LTRIM (as bench/strnum.lua).
local format, upper, match = string.format, string.upper, string.match
local function strings(n)
  local s = ""
  for i = 1, n do s = upper(match(format("%10d", i), "^%s*(.*)$") .. "abc") end
  return s
end
return function() return strings(500000) end
