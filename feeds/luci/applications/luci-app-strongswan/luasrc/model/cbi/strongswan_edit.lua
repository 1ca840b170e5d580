-- The edit page of one IPsec instance: the remote <name>, its connection
-- <name>_c and its proposals <name>_ph1 (phase 1) and <name>_ph2 (phase 2).
local ipsec = require "luci.model.ipsec"
local dsp = require "luci.dispatcher"
local http = require "luci.http"

local name = arg[1]
local list_url = dsp.build_url("admin", "services", "vpn", "ipsec")

local m = Map("ipsec")
m.redirect = list_url

if not name or not name:match("^[%w_]+$") or not m:get(name) then
	http.redirect(list_url)
	return m
end

-- The page carries the pre-shared key: no cache keeps a copy.
http.header("Cache-Control", "no-store")

local conn, ph1, ph2 = name .. "_c", name .. "_ph1", name .. "_ph2"

local function flag(section, tab, option, title, descr, on, off, always, default)
	local f = section:taboption(tab, Flag, option, title, descr)
	f.enabled, f.disabled = on, off
	f.default = default or off
	f.rmempty = not always
	return f
end

local function choices(field, list)
	for _, c in ipairs(list) do
		field:value(c[1], c[2])
	end
end

-- Block 1: the remote -------------------------------------------------------------------

local r = m:section(NamedSection, name, "remote", string.format("IPsec instance: %s", name),
	"This section is used to configure the settings of the IPsec instance. Scroll your mouse pointer over field names in order to see helpful hints.")
r:tab("general", "General Settings")
r:tab("advanced", "Advanced Settings")

flag(r, "general", "enabled", "Enable", "Turns the IPsec instance on or off.", "1", "0", true)

local gw = r:taboption("general", Value, "gateway", "Remote endpoint",
	"Domain name or IP address. Leave empty to only accept connections")
gw.datatype = "host"

local auth = r:taboption("general", ListValue, "authentication_method", "Authentication method",
	"Choose the authentication. Pre-sahred key or x.509 standart certificates")
choices(auth, { { "psk", "Pre-shared key" }, { "x509", "X.509" } })
auth.rmempty = false

local psk = r:taboption("general", Value, "pre_shared_key", "Pre shared key",
	"A shared password used for authentication between IPsec peers. Allowed characters (a-zA-Z0-9!@#$%&*+-/=?^_`{|}~. )")
psk.password = true
psk.datatype = "fieldvalidation('^[a-zA-Z0-9!@#$%%&*+/=?^_`{|}~.-]+$',0)"
psk:depends("authentication_method", "psk")

local function file(section, tab, option, title, descr)
	local f = section:taboption(tab, FileUpload, option, title, descr)
	f:depends("authentication_method", "x509")
	return f
end
file(r, "general", "key", "Key", "Upload private key file")
file(r, "general", "leftcert", "Local certificate", "Upload this device certificate file")
file(r, "general", "cacert", "CA Certificate", "Upload CA certificate file")

local lid = r:taboption("general", Value, "local_identifier", "Local identifier",
	"How the left participant should be identified for authentication")
lid.placeholder = "IP, FQDN"
lid.datatype = "string"
local rid = r:taboption("general", Value, "remote_identifier", "Remote identifier",
	"How the right participant should be identified for authentication")
rid.placeholder = "IP, FQDN"
rid.datatype = "string"

file(r, "advanced", "rightcert", "Remote certificate", "Upload remote device certificate file")

-- Block 2: the connection ---------------------------------------------------------------

local c = m:section(NamedSection, conn, "connection", "Connection settings")
c:tab("general", "General Settings")
c:tab("advanced", "Advanced Settings")

local mode = c:taboption("general", ListValue, "mode", "Mode", "What operation should be done automatically at IPsec startup")
choices(mode, { { "start", "Start" }, { "add", "Add" }, { "route", "Route" } })

local typ = c:taboption("general", ListValue, "type", "Type", table.concat({
	"Type of connection.",
	"Tunnel - protects internal routing information by encapsulating the entire IP packet (IP header and payload); is commonly used in site-to-site VPN connections; supports NAT traversal.",
	"Transport - only encapsulates IP payload data; is used in client-to-site VPN connections; does not support NAT traversal; usually implemented with other tunneling protocols (for example, L2TP).",
}, "<br />"))
choices(typ, { { "tunnel", "Tunnel" }, { "transport", "Transport" } })

-- The service script finds the connection through the list named by the type.
function typ.write(self, section, value)
	m:del(name, "transport")
	m:del(name, "tunnel")
	m:set(name, value, { conn })
	return ListValue.write(self, section, value)
end

local function subnets(option, title, descr, placeholder)
	local o = c:taboption("general", DynamicList, option, title, descr)
	o.placeholder = placeholder
	o.datatype = "list(netmask)"
	o:depends({ type = "tunnel", defaultroute = "" })
	return o
end
subnets("local_subnet", "Local subnet",
	"Private subnet behind the left (local) participant, expressed as network/netmask. IKEv2 supports multiple subnets, IKEv1 only interprets the first subnet",
	"192.168.1.0/24")
subnets("remote_subnet", "Remote subnet",
	"Private subnet behind the right (remote) participant, expressed as network/netmask. IKEv2 supports multiple subnets, IKEv1 only interprets the first subnet",
	"192.168.2.0/24")

local bind = c:taboption("general", ListValue, "bind_to", "Bind to", "Bind to GRE interface to create GRE over IPsec")
bind:value("-", "None")
m.uci:foreach("network", "interface", function(s)
	if s.proto == "gre" then
		bind:value(s[".name"], s[".name"] .. " (GRE)")
	end
end)
bind:depends("type", "transport")

-- A bound GRE interface comes up only through the tunnel's hook.
function bind.write(self, section, value)
	if value ~= "-" then
		m.uci:set("network", value, "auto", "0")
	else
		local previous = m:get(section, "bind_to")
		if previous and previous ~= "-" and previous:match("^[%w_]+$") and m.uci:get("network", previous) then
			m.uci:delete("network", previous, "auto")
		end
	end
	return ListValue.write(self, section, value)
end

local kx = c:taboption("general", ListValue, "keyexchange", "Key exchange", table.concat({
	"Internet Key Exchange (IKE) version used for exchanging keys.",
	"IKEv1 - more commonly used but contains known issues, for example, dealing with NAT.",
	"IKEv2 - updated version with increased and improved capabilities, such as integrated NAT support, supported multihosting, deprecated exchange modes (does not use main or aggressive mode; only 4 messages required to establish a connection).",
}, "</br>"))
choices(kx, { { "ikev1", "IKEv1" }, { "ikev2", "IKEv2" } })

flag(c, "general", "defaultroute", "Default route", "Route all traffic through the IPSec tunnel", "1", "0", true)
	:depends("type", "tunnel")

flag(c, "advanced", "aggressive", "Aggressive", "Aggressive can be used only on outgoing connections", "yes", "no", false)
	:depends("keyexchange", "ikev1")
flag(c, "advanced", "forceencaps", "Force encapsulation",
	"Force UDP encapsulation for ESP packets even if no NAT situation is detected. This may help to surmount restrictive firewalls",
	"yes", "no", true)
flag(c, "advanced", "local_firewall", "Local firewall",
	"Whether the left (local) participant is doing forwarding-firewalling (including masquerading) using iptables for traffic from the right (remote) subnet",
	"yes", "no", true, "yes")
flag(c, "advanced", "remote_firewall", "Remote firewall",
	"Whether the right (remote) participant is doing forwarding-firewalling (including masquerading) using iptables for traffic from the left (local) subnet",
	"yes", "no", true)

local inact = c:taboption("advanced", Value, "inactivity", "Inactivity",
	"Defines the timeout interval, after which a CHILD_SA is closed if it did not send or receive any traffic")
inact.placeholder = "none"
inact.datatype = "uinteger"

flag(c, "advanced", "_dpd", "Dead peer detection",
	"Controls the use of the Dead Peer Detection protocol where notification messages are periodically sent in order to check the liveliness of the IPsec peer",
	"1", "0", false)

local dpdaction = c:taboption("advanced", ListValue, "dpdaction", "DPD action",
	"controls the use of the Dead Peer Detection protocol where notification messages\n are periodically sent in order to check the liveliness of the IPsec peer")
choices(dpdaction, { { "restart", "Restart" }, { "hold", "Hold" }, { "clear", "Clear" }, { "none", "None" } })
dpdaction:depends("_dpd", "1")

local dpddelay = c:taboption("advanced", Value, "dpddelay", "DPD delay",
	"defines the period time interval with which R_U_THERE messages/INFORMATIONAL exchanges are sent to the peer")
dpddelay.placeholder = "30s"
dpddelay.datatype = "fieldvalidation('^[0-9]+[smhd]?$',0)"
dpddelay:depends("_dpd", "1")

local function sourceip(option, title, descr, placeholder)
	local o = c:taboption("advanced", Value, option, title, descr)
	o.placeholder = placeholder
	o.datatype = "or(ipaddr,fieldvalidation('^[%%config]+$',0))"
	o:depends("type", "tunnel")
end
sourceip("remote_sourceip", "Remote source IP", "The internal source IP to use in a tunnel for the remote (right) peer", "10.0.2.0/24")
sourceip("local_sourceip", "Local source IP", "The internal (left) source IP to use in a tunnel, also known as virtual IP", "10.0.1.0/24")

local dns = c:taboption("advanced", DynamicList, "rightdns", "Remote DNS",
	"Comma separated list of DNS server addresses to exchange as configuration attributes. On the responder, only fixed IPv4/IPv6 addresses are allowed and define DNS servers assigned to the client")
dns.placeholder = "8.8.8.8"
dns.datatype = "ipaddr"
dns:depends("type", "tunnel")

local function protoport(option, title, descr)
	local o = c:taboption("advanced", Value, option, title, descr)
	o.placeholder = "tcp/smtp"
	o.datatype = "fieldvalidation('^[a-zA-Z0-9/%%]+$',0)"
end
protoport("leftprotoport", "Locally allowed protocols",
	"Allowed protocols and ports over connection, also called Port Selectors. Defines in form of 'protocol/port' eg:'17/1701' or '17/%any' or 'udp/l2f'")
protoport("rightprotoport", "Remotely allowed protocols", "Allowed protocols and ports over connection, also called Port Selectors")

local custom = c:taboption("advanced", DynamicList, "custom", "Custom option", "Syntax opton=value")
custom.placeholder = "reqid=1"
-- One name, one "=", one value: anything else would stop starter for every
-- instance.
custom.datatype = "fieldvalidation('^[a-zA-Z0-9]+=[a-zA-Z0-9]+$',0)"

local pass = c:taboption("advanced", Value, "passthrough", "Passthrough", "Select passthrough interfaces")
pass.template = "cbi/network_netlist"
pass.widget = "checkbox"
pass:depends({ type = "tunnel", defaultroute = "" })

-- The service script reads the interfaces word by word from one option.
function pass.write(self, section, value)
	if type(value) == "table" then
		value = table.concat(value, " ")
	end
	return Value.write(self, section, value)
end

-- Block 3: the proposals --------------------------------------------------------------------

local ENCRYPTION = {
	{ "3des", "3DES" }, { "aes128", "AES 128" }, { "aes192", "AES 192" }, { "aes256", "AES 256" },
	{ "aes128gcm8", "AES128 GCM8" }, { "aes192gcm8", "AES192 GCM8" }, { "aes256gcm8", "AES256 GCM8" },
	{ "aes128gcm12", "AES128 GCM12" }, { "aes192gcm12", "AES192 GCM12" }, { "aes256gcm12", "AES256 GCM12" },
	{ "aes128gcm16", "AES128 GCM16" }, { "aes192gcm16", "AES192 GCM16" }, { "aes256gcm16", "AES256 GCM16" },
}
local HASH = { { "md5", "MD5" }, { "sha1", "SHA1" }, { "sha256", "SHA256" }, { "sha384", "SHA384" }, { "sha512", "SHA512" } }
local GROUPS = {
	{ "modp768", "MODP768" }, { "modp1024", "MODP1024" }, { "modp1536", "MODP1536" }, { "modp2048", "MODP2048" },
	{ "modp3072", "MODP3072" }, { "modp4096", "MODP4096" }, { "ecp192", "ECP192" }, { "ecp224", "ECP224" },
	{ "ecp256", "ECP256" }, { "ecp384", "ECP384" }, { "ecp521", "ECP521" },
}
local LIFETIME = "lengthvalidation(0,7,'^[0-9]+[smhd]?$',0)"

local p = m:section(NamedSection, ph1, "proposal", "Proposal settings",
	"This section is used to configure IKE (Internet Key Exchange) phase 1 & 2 settings. IKE is a protocol used to set up security associations (SAs) for the IPsec connection. This process is required before any IPsec tunnel can be established.")
p:tab("phase1", "Phase 1")
p:tab("phase2", "Phase 2")

-- A field of this block that stores into another section of the instance,
-- under its stored option name (the form key may differ).
local function elsewhere(field, target, option)
	function field.cfgvalue(self, section)
		return m:get(target, option)
	end
	function field.write(self, section, value)
		return m:set(target, option, value)
	end
	function field.remove(self, section)
		if m:get(target, option) == nil then
			return false
		end
		return m:del(target, option)
	end
	return field
end

local function choice(tab, key, title, descr, list, default)
	local o = p:taboption(tab, ListValue, key, title, descr)
	choices(o, list)
	o.default = default
	return o
end

local function lifetime(tab, option, title, descr, placeholder)
	local o = p:taboption(tab, Value, option, title, descr)
	o.placeholder = placeholder
	o.datatype = LIFETIME
	return elsewhere(o, conn, option)
end

local LIFETIME_HELP = " The time is specified in seconds. The s, m, h and d suffixes explicitly define the units for seconds, minutes, hours and days, respectively"

choice("phase1", "encryption_algorithm", "Encryption algorithm", "Algorithm used for data encryption.", ENCRYPTION, "aes128")
choice("phase1", "hash_algorithm", "Authentication", "Algorithm used for exchanging authentication information.", HASH, "sha1")
choice("phase1", "dh_group", "DH group", "The DH (Diffie-Hellman) group must match with another incoming connection to establish IPSec", GROUPS, "modp1536")
elsewhere(flag(p, "phase1", "force_crypto_proposal", "Force crypto proposal", "Only chosen proposals will be used", "1", "0", true),
	name, "force_crypto_proposal")
lifetime("phase1", "ikelifetime", "IKE lifetime",
	"How long the keying channel of a connection (ISAKMP or IKE SA) should last before being renegotiated." .. LIFETIME_HELP, "3h")

local PFS = {}
for i, g in ipairs(GROUPS) do
	PFS[i] = g
end
PFS[#PFS + 1] = { "no_pfs", "No PFS" }

elsewhere(choice("phase2", "encryption_algorithm2", "Encryption algorithm", "Algorithm used for data encryption.", ENCRYPTION, "aes128"),
	ph2, "encryption_algorithm")
elsewhere(choice("phase2", "hash_algorithm2", "Hash algorithm", "Algorithm used for exchanging hash information.", HASH, "sha1"),
	ph2, "hash_algorithm")
elsewhere(choice("phase2", "dh_group2", "PFS group", "The PFS (Perfect Forward Secrecy) group must match with another incoming connection to establish IPSec", PFS, "modp1536"),
	ph2, "dh_group")
elsewhere(flag(p, "phase2", "force_crypto_proposal2", "Force crypto proposal", "Only chosen proposals will be used", "1", "0", true),
	conn, "force_crypto_proposal")
lifetime("phase2", "lifetime", "Lifetime",
	"How long a particular instance of a connection (a set of encryption/authentication keys for user packets) should last, from successful negotiation to expiry." .. LIFETIME_HELP, "1h")

function m.on_commit(map)
	ipsec.sync_firewall()
end

ipsec.plain_text_only(m)

return m
