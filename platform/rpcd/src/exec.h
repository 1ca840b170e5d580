// Running a program for a bus call without holding up the daemon: the call
// is answered once the program has ended (or was ended at the time-out).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "rpcd.h"

namespace rpcd {

struct ExecResult {
    int code = -1;         // exit status; -1 when killed
    bool timed_out = false;
    std::string out, err;  // standard output and error, each capped
};

// Turns the finished program into the reply and status.
using ExecDone = std::function<int(ExecResult &, Json &reply)>;

// Starts PROGRAM with ARGV and exactly the environment ENV, INPUT on its
// standard input, and defers the call; returns `deferred`, or a status when
// the program cannot be started. Without DONE the reply is
// {"code", "stdout", "stderr"}.
int run_deferred(Request &r, const std::string &program, const std::vector<std::string> &argv,
                 const std::vector<std::string> &env, const std::string &input, ExecDone done = nullptr);

}  // namespace rpcd
