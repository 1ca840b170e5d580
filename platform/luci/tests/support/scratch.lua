-- The tests' own scratch directory for what the framework caches (compiled
-- templates), so a test run leaves nothing in the machine's /tmp/luci-*.
local template = require "luci.template"

local dir = os.tmpname()
os.remove(dir)
assert(os.execute("mkdir -p " .. dir) == 0)
template.cachedir = dir .. "/templatecache"

return dir
