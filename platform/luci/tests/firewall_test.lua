-- Zones and forwardings through the session's cursor.
local util = require "luci.util"
local store_mod = require "support.rpcd_store"

describe("firewall model", function()
	local fw, store

	before_each(function()
		store = store_mod.new({ firewall = {
			{ [".name"] = "z1", [".type"] = "zone", name = "lan" },
			{ [".name"] = "z2", [".type"] = "zone", name = "wan" },
			{ [".name"] = "f1", [".type"] = "forwarding", src = "lan", dest = "wan" },
		} })
		util.set_ubus(store)
		fw = require("luci.model.firewall").init(require("luci.model.uci").cursor())
	end)

	it("finds zones by name and their forwardings by side", function()
		assert.are.equal("z2", fw.get_zone("wan").sid)
		assert.is_nil(fw.get_zone("vpn"))
		assert.are.equal(1, #fw.get_zone("lan"):get_forwardings_by("src"))
		assert.are.equal(0, #fw.get_zone("lan"):get_forwardings_by("dest"))
	end)

	it("adds a zone once and forwardings both ways", function()
		local z = fw.add_zone("vpn")
		assert.are.equal("vpn", z:name())
		assert.is_nil(fw.add_zone("vpn"))
		z:add_forwarding_to("lan")
		z:add_forwarding_from("lan")
		assert.are.equal(1, #fw.get_zone("vpn"):get_forwardings_by("src"))
		assert.are.equal(1, #fw.get_zone("vpn"):get_forwardings_by("dest"))
		assert.are.same({ "add firewall zone cfg01", "add firewall forwarding cfg02", "add firewall forwarding cfg03" }, store:writes())
	end)
end)
