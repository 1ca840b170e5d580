/*
 * Lists the numbered links of a directory and runs scripts one at a time from callbacks.
 * run_scripts puts the whole run into one shared Sequence; step starts a script and returns, and
 * the exit handler it gave to spawn calls step for the next one. The handlers keep the Sequence
 * alive between scripts, and `done` is called once no script is left.
 */
#include "rcd.h"

#include "log.h"
#include "loop.h"
#include "process.h"

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

namespace procd {

std::vector<std::string> rc_links(const std::string &dir, char prefix)
{
	struct Link {
		long number;
		std::string name;
	};
	std::vector<Link> links;
	if (DIR *d = opendir(dir.c_str())) {
		while (dirent *e = readdir(d)) {
			std::string name = e->d_name;
			if (name.size() < 2 || name[0] != prefix || !isdigit(static_cast<unsigned char>(name[1])))
				continue;
			links.push_back({strtol(name.c_str() + 1, nullptr, 10), name});
		}
		closedir(d);
	}
	// Numbers are compared as numbers, so S5early comes before S100late, which plain text order
	// would reverse.
	std::sort(links.begin(), links.end(), [](const Link &a, const Link &b) {
		return a.number != b.number ? a.number < b.number : a.name < b.name;
	});
	std::vector<std::string> out;
	for (const auto &l : links)
		out.push_back(dir + "/" + l.name);
	return out;
}

namespace {

struct Sequence {
	std::vector<std::string> scripts;
	std::string arg;
	int limit_s;
	std::function<void()> done;
	size_t next = 0;
	pid_t pid = -1;
	Timer limit;
};

void step(std::shared_ptr<Sequence> seq)
{
	while (seq->next < seq->scripts.size()) {
		// `next` moves on before the start, so both the exit handler and a failed start continue
		// with the following script.
		const std::string script = seq->scripts[seq->next++];
		Spawn what;
		// Scripts without the execute bit still run, through the shell.
		if (access(script.c_str(), X_OK) == 0)
			what.argv = {script, seq->arg};
		else
			what.argv = {"/bin/sh", script, seq->arg};
		what.stdout_fd = STDOUT_FILENO;
		what.stderr_fd = STDOUT_FILENO;
		seq->pid = spawn(what, [seq, script](int status) {
			seq->limit.cancel();
			seq->pid = -1;
			if (status != 0)
				log(Level::warning, script + " " + seq->arg + ": " + describe_status(status));
			step(seq);
		});
		if (seq->pid < 0) {
			log(Level::err, "cannot run " + script);
			continue;
		}
		// The negative pid signals the script's whole process group. The sequence itself moves on
		// in the exit handler, once the killed script is reaped.
		seq->limit.set_handler([seq, script] {
			log(Level::warning, script + " " + seq->arg + " takes too long, killing it");
			if (seq->pid > 0)
				kill(-seq->pid, SIGKILL);
		});
		seq->limit.start(seq->limit_s * 1000);
		return;
	}
	auto done = std::move(seq->done);
	// The timer's handler holds the Sequence that owns the timer; emptying it breaks that cycle,
	// so the Sequence can be freed.
	seq->limit.set_handler({});
	if (done)
		done();
}

}  // namespace

void run_scripts(std::vector<std::string> scripts, std::string arg, int limit_s,
		 std::function<void()> done)
{
	auto seq = std::make_shared<Sequence>();
	seq->scripts = std::move(scripts);
	seq->arg = std::move(arg);
	seq->limit_s = limit_s;
	seq->done = std::move(done);
	step(seq);
}

}  // namespace procd
