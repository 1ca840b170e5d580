// What a service registration may hold: instance tables, triggers, the order
// of the rc.d links.
#include "instance.h"
#include "rcd.h"
#include "trigger.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

using namespace procd;

namespace {

// The caller owns the result and has to release it. EXPECT_NE records bad JSON, with its text,
// without ending the test.
json_object *parse(const char *text)
{
	json_object *o = json_tokener_parse(text);
	EXPECT_NE(o, nullptr) << text;
	return o;
}

// Returns the parser's error text, empty when the table was accepted. `out` is filled in either
// case, after the JSON has been released.
std::string instance_error(const char *text, InstanceConfig *out = nullptr)
{
	json_object *o = parse(text);
	InstanceConfig c;
	std::string err = parse_instance(o, c);
	json_object_put(o);
	if (out)
		*out = c;
	return err;
}

}  // namespace

TEST(Instance, RespawnTakesNumbersOrTheirText)
{
	InstanceConfig c;
	// The three positions are threshold, time-out and retry; text and plain numbers are mixed on
	// purpose to cover both forms.
	ASSERT_EQ(instance_error(R"({"command":["/bin/x","a b"],"respawn":["100","2",7]})", &c), "");
	EXPECT_EQ(c.command, (std::vector<std::string>{"/bin/x", "a b"}));
	EXPECT_TRUE(c.respawn.enabled);
	EXPECT_EQ(c.respawn.threshold, 100);
	EXPECT_EQ(c.respawn.timeout, 2);
	EXPECT_EQ(c.respawn.retry, 7);
}

TEST(Instance, NoRespawnUnlessAsked)
{
	InstanceConfig c;
	// Covers 1 as well as a real boolean for the output switches.
	ASSERT_EQ(instance_error(R"({"command":["/bin/x"],"stdout":1,"stderr":false})", &c), "");
	EXPECT_FALSE(c.respawn.enabled);
	EXPECT_TRUE(c.forward_stdout);
	EXPECT_FALSE(c.forward_stderr);
}

TEST(Instance, BadTablesAreRefused)
{
	// Each table has a single defect: command missing, empty or not a list, a negative respawn
	// value, one with a unit, env as a list, and file as plain text.
	for (const char *bad : {
		     R"({})",
		     R"({"command":[]})",
		     R"({"command":"/bin/x"})",
		     R"({"command":["/bin/x"],"respawn":["-1"]})",
		     R"({"command":["/bin/x"],"respawn":["3600","5s"]})",
		     R"({"command":["/bin/x"],"env":["A=1"]})",
		     R"({"command":["/bin/x"],"file":"/etc/x"})",
	     })
		EXPECT_NE(instance_error(bad), "") << bad;
}

// A configuration has to remember the file's content from the moment it was parsed: `a` is
// compared only after the file has changed, so reading it at comparison time would hide the
// difference.
TEST(Instance, ChangedFileContentOrCommandNeedsARestart)
{
	auto dir = std::filesystem::temp_directory_path() / ("procd-test-" + std::to_string(getpid()));
	std::filesystem::create_directories(dir);
	std::string file = (dir / "watched").string();
	// The temporary stream closes at the end of the statement, so the content is on disk before
	// the next parse.
	std::ofstream(file) << "one";
	std::string reg = R"({"command":["/bin/x"],"file":[")" + file + R"("]})";
	InstanceConfig a, b, c, d;
	ASSERT_EQ(instance_error(reg.c_str(), &a), "");
	ASSERT_EQ(instance_error(reg.c_str(), &b), "");
	EXPECT_FALSE(a.needs_restart(b));
	std::ofstream(file) << "two";
	ASSERT_EQ(instance_error(reg.c_str(), &c), "");
	EXPECT_TRUE(a.needs_restart(c));
	// A watched file that has disappeared is still a valid registration, but counts as a change
	// against `c`.
	std::filesystem::remove(file);
	ASSERT_EQ(instance_error(reg.c_str(), &d), "");
	EXPECT_TRUE(c.needs_restart(d));
	// `a` and `b` saw the same file content, so only the added argument can cause this restart.
	b.command.push_back("-v");
	EXPECT_TRUE(a.needs_restart(b));
	std::filesystem::remove_all(dir);
}

TEST(Trigger, ConfigAndInterfaceEventsMatch)
{
	json_object *list = parse(R"([
		{"type":"config.change","package":"ipsec","action":["/etc/init.d/ipsec","reload"]},
		{"type":"interface.*.up","interface":"lan","action":["x"],"delay":0}])");
	std::vector<Trigger> t;
	ASSERT_EQ(parse_triggers(list, t), "");
	// Released before the checks, so the triggers must hold their own copies of the strings.
	json_object_put(list);
	ASSERT_EQ(t.size(), 2u);
	EXPECT_EQ(t[0].delay_ms, 1000);
	EXPECT_EQ(t[1].delay_ms, 0);
	EXPECT_EQ(t[0].timeout_s, 120);

	// Both triggers are tried on every event. "ipsec2" shows that packages are compared whole, and
	// the wan event fits the pattern but names another interface.
	struct Case {
		const char *type, *data;
		bool config, iface;
	} cases[] = {
		{"config.change", R"({"package":"ipsec"})", true, false},
		{"config.change", R"({"package":"ipsec2"})", false, false},
		{"config.change", R"({})", false, false},
		{"interface.lan.up", R"({"interface":"lan"})", false, true},
		{"interface.update", R"({"interface":"lan"})", false, false},
		{"interface.wan.up", R"({"interface":"wan"})", false, false},
	};
	for (const auto &c : cases) {
		json_object *data = parse(c.data);
		EXPECT_EQ(t[0].matches(c.type, data), c.config) << c.type << " " << c.data;
		EXPECT_EQ(t[1].matches(c.type, data), c.iface) << c.type << " " << c.data;
		json_object_put(data);
	}
}

TEST(Trigger, BadTriggersAreRefused)
{
	// In order: not a list, no package, no action, an unknown type, no interface, and a time-out
	// of 0.
	for (const char *bad : {
		     R"({})",
		     R"([{"type":"config.change","action":["x"]}])",
		     R"([{"type":"config.change","package":"p"}])",
		     R"([{"type":"timer","package":"p","action":["x"]}])",
		     R"([{"type":"interface.*","action":["x"]}])",
		     R"([{"type":"config.change","package":"p","action":["x"],"timeout":0}])",
	     }) {
		json_object *o = parse(bad);
		std::vector<Trigger> t;
		EXPECT_NE(parse_triggers(o, t), "") << bad;
		json_object_put(o);
	}
}

TEST(RcLinks, NumberThenName)
{
	auto dir = std::filesystem::temp_directory_path() / ("procd-rcd-" + std::to_string(getpid()));
	std::filesystem::create_directories(dir);
	// In plain text order S100late would precede S10aaa, so the expected result shows the numeric
	// sort. The equal numbers of S10boot and S10aaa test the tie by name; README and Sx must be
	// left out because no digit follows their first letter.
	for (const char *n : {"S100late", "S10boot", "S5early", "S10aaa", "K20b", "K5a", "README", "Sx"})
		std::ofstream(dir / n) << "";
	auto names = [&](char prefix) {
		std::vector<std::string> out;
		for (const auto &p : rc_links(dir.string(), prefix))
			out.push_back(std::filesystem::path(p).filename().string());
		return out;
	};
	EXPECT_EQ(names('S'), (std::vector<std::string>{"S5early", "S10aaa", "S10boot", "S100late"}));
	EXPECT_EQ(names('K'), (std::vector<std::string>{"K5a", "K20b"}));
	std::filesystem::remove_all(dir);
}
