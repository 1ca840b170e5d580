#include "exec.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace rpcd {

namespace {

constexpr int exec_timeout_ms = 30000;
constexpr size_t max_output = 4 * 1024 * 1024;  // per stream; more is dropped

struct Job;
// Each loop handle first in a record that knows its job, so a callback gets
// back from the handle to the job.
struct FdWatch {
    uloop_fd u{};
    Job *job;
    std::string *into;
};
struct ProcWatch {
    uloop_process p{};
    Job *job;
};
struct TimerWatch {
    uloop_timeout t{};
    Job *job;
};

void drain(uloop_fd *u, unsigned);

struct Job {
    explicit Job(ubus_context *c) : ctx(c) {}
    ubus_context *ctx;
    ubus_request_data req{};
    ExecDone done;
    ExecResult result;
    ProcWatch proc{{}, this};
    FdWatch out{{}, this, &result.out}, err{{}, this, &result.err};
    TimerWatch timer{{}, this};
    bool exited = false;

    void maybe_finish()
    {
        if (!exited || out.u.fd >= 0 || err.u.fd >= 0)
            return;
        uloop_timeout_cancel(&timer.t);
        Json reply;
        int status;
        if (done) {
            status = done(result, reply);
        } else {
            reply = object();
            put_int(reply.get(), "code", result.code);
            put(reply.get(), "stdout", result.out);
            put(reply.get(), "stderr", result.err);
            status = result.timed_out ? UBUS_STATUS_TIMEOUT : UBUS_STATUS_OK;
        }
        if (reply) {
            blob_buf b{};
            to_blob(&b, reply.get());
            ubus_send_reply(ctx, &req, b.head);
            blob_buf_free(&b);
        }
        ubus_complete_deferred_request(ctx, &req, status);
        delete this;
    }
};

void drain(uloop_fd *u, unsigned)
{
    auto *w = reinterpret_cast<FdWatch *>(u);
    std::string &into = *w->into;
    Job *job = w->job;
    char buf[8192];
    for (;;) {
        ssize_t n = ::read(u->fd, buf, sizeof buf);
        if (n > 0) {
            if (into.size() < max_output)
                into.append(buf, std::min(static_cast<size_t>(n), max_output - into.size()));
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            return;
        uloop_fd_delete(u);
        close(u->fd);
        u->fd = -1;
        job->maybe_finish();
        return;
    }
}

}  // namespace

int run_deferred(Request &r, const std::string &program, const std::vector<std::string> &argv,
                 const std::vector<std::string> &env, const std::string &input, ExecDone done)
{
    // Input through a memory file, so a program that reads nothing cannot
    // block the daemon on a full pipe.
    int in = memfd_create("rpcd-input", MFD_CLOEXEC);
    int out[2], err[2];
    if (in < 0)
        return UBUS_STATUS_UNKNOWN_ERROR;
    if (::write(in, input.data(), input.size()) != static_cast<ssize_t>(input.size()) || lseek(in, 0, SEEK_SET) < 0 ||
        pipe2(out, O_CLOEXEC) < 0) {
        close(in);
        return UBUS_STATUS_UNKNOWN_ERROR;
    }
    if (pipe2(err, O_CLOEXEC) < 0) {
        close(in), close(out[0]), close(out[1]);
        return UBUS_STATUS_UNKNOWN_ERROR;
    }
    std::vector<char *> av, ev;
    for (const auto &a : argv)
        av.push_back(const_cast<char *>(a.c_str()));
    av.push_back(nullptr);
    for (const auto &e : env)
        ev.push_back(const_cast<char *>(e.c_str()));
    ev.push_back(nullptr);

    pid_t pid = fork();
    if (pid == 0) {
        dup2(in, 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        setsid();
        umask(022);
        signal(SIGPIPE, SIG_DFL);
        execve(program.c_str(), av.data(), ev.data());
        _exit(127);
    }
    close(in);
    close(out[1]);
    close(err[1]);
    if (pid < 0) {
        close(out[0]), close(err[0]);
        return UBUS_STATUS_UNKNOWN_ERROR;
    }
    auto *job = new Job(r.ctx);
    job->done = std::move(done);
    ubus_defer_request(r.ctx, r.req, &job->req);
    job->proc.p.pid = pid;
    job->proc.p.cb = [](uloop_process *p, int ret) {
        Job *j = reinterpret_cast<ProcWatch *>(p)->job;
        j->exited = true;
        j->result.code = WIFEXITED(ret) ? WEXITSTATUS(ret) : -1;
        j->maybe_finish();
    };
    uloop_process_add(&job->proc.p);
    for (auto [w, fd] : {std::pair{&job->out, out[0]}, std::pair{&job->err, err[0]}}) {
        w->u.fd = fd;
        w->u.cb = drain;
        fcntl(fd, F_SETFL, O_NONBLOCK);
        uloop_fd_add(&w->u, ULOOP_READ);
    }
    job->timer.t.cb = [](uloop_timeout *t) {
        Job *j = reinterpret_cast<TimerWatch *>(t)->job;
        j->result.timed_out = true;
        kill(-j->proc.p.pid, SIGKILL);
    };
    uloop_timeout_set(&job->timer.t, exec_timeout_ms);
    return deferred;
}

}  // namespace rpcd
