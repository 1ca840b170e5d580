-- The IPsec list page: the live status box and the table of instances. An
-- instance is four sections: the remote <name>, its connection <name>_c and
-- the proposals <name>_ph1 and <name>_ph2.
local ipsec = require "luci.model.ipsec"
local dsp = require "luci.dispatcher"

local m = Map("ipsec")

local status = m:section(TypedSection, "ipsec-status")
status.template = "ipsec/ipsec_statusall"

local s = m:section(TypedSection, "remote", "IPsec Configuration",
	"This section displays IPsec instances currently existing on the router. In order to begin editing an instance, click the button that looks like a pencil located next to it.")
s.template = "cbi/tblsection"
s.addremove = true
s.anonymous = false
s.sectionhead = "Tunnel name"
s.sectiondescr = "Name of the tunnel. Used for easier tunnels management purpose only"
s.extedit = dsp.build_url("admin", "services", "vpn", "ipsec") .. "/%s"

local DERIVED = { "_c", "_ph1", "_ph2" }

function s.create(self, name)
	if not name:match("^[%w_]+$") then
		m.errmessage = "Failed to create new IPsec instance"
		return nil
	end
	for _, suffix in ipairs(DERIVED) do
		if m:get(name .. suffix) then
			-- taken like the name itself: nothing made, nothing said
			return true
		end
	end
	m:set(name, nil, "remote")
	m:set(name, "enabled", "0")
	m:set(name .. "_c", nil, "connection")
	m:set(name .. "_ph1", nil, "proposal")
	m:set(name .. "_ph2", nil, "proposal")
	m:set(name, "crypto_proposal", name .. "_ph1")
	m:set(name .. "_c", "crypto_proposal", name .. "_ph2")
	m.proceed = true
	return true
end

function s.remove(self, name)
	-- Rows are instances only: a request naming one of their connection or
	-- proposal sections (no row offers that) deletes nothing.
	if m.uci:get("ipsec", name) ~= "remote" then
		return false
	end
	local conn = name .. "_c"
	if m.uci:get("ipsec", conn) == "connection" then
		local bound = m:get(conn, "bind_to")
		-- "-" and names that are no network section change nothing there.
		if bound and bound ~= "-" and bound:match("^[%w_]+$") and m.uci:get("network", bound) then
			m.uci:delete("network", bound, "auto")
		end
	end
	for _, p in ipairs({ { name .. "_ph1", "proposal" }, { name .. "_ph2", "proposal" }, { conn, "connection" } }) do
		if m.uci:get("ipsec", p[1]) == p[2] then
			m:del(p[1])
		end
	end
	m.proceed = true
	return m:del(name)
end

-- A read-only cell: the value, or the fallback when there is none.
local function column(option, title, descr, sectionof, fallback)
	local o = s:option(DummyValue, "_" .. option, title, descr)
	function o.cfgvalue(self, name)
		local v = m:get(sectionof(name), option)
		if type(v) == "table" then
			v = #v > 0 and table.concat(v, ", ") or nil
		end
		return v or fallback
	end
	return o
end

local function remote(name) return name end
local function conn(name) return name .. "_c" end

column("gateway", "Remote VPN endpoint", "Domain name or IP address. Any means waiting for incomming connections", remote, "any")
column("type", "Type", "The type of the connection.", conn, "-")
column("keyexchange", "Key exchange", "Method of key exchange, which protocol should be used to initialize the connection", conn, "-")
column("local_subnet", "Local subnet", "Private subnet behind the left participant, expressed as network/netmask", conn, "-")
column("remote_subnet", "Remote subnet", "Private subnet behind the right participant, expressed as network/netmask", conn, "-")

local en = s:option(Flag, "enabled", "")
en.rmempty = true

function m.on_commit(map)
	ipsec.sync_firewall()
end

ipsec.plain_text_only(m)

return m
