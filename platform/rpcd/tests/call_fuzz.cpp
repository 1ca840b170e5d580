// Arbitrary argument tables for every method of every bus object rpcd
// serves (session, uci, file and a plug-in), from a local caller, from a
// session granted everything, from one granted little, and with whatever
// session argument the input carries: no input may crash a method, every
// answer is a bus status and every reply a message that formats as JSON.
//
// Input: one byte choosing the method, one choosing the caller, then the
// argument table, read as a structure: each member's name is most often one
// the method declares, else a word rpcd knows (an option, a path, a grant)
// or bytes of the input, and each value any JSON type, null included, down
// to a few levels of tables and arrays. Each input starts from the same
// files and no sessions but the caller's own.
//
// The methods write and remove files anywhere a local caller names, so the
// target first moves into a sandbox: a user and mount namespace of its own
// whose root is an empty RAM file system holding rpcd's directories, the
// host's programs and libraries bound read-only (for the plug-in's listing
// and the symbolizer), and writable only the fuzzer's corpus directory and
// working directory. /proc is there read-only (LeakSanitizer reads it), no
// /sys, and of /dev only null, zero and urandom.
// Programs are never run for a call: `file exec` and plug-in calls end at
// run_deferred, which is stubbed here, as is the bus connection.
//
// CTest runs it for a short while; for a longer run, from build/host:
//   platform/rpcd/tests/rpcd_call_fuzz -max_total_time=1800 -max_len=1024 \
//       platform/rpcd/tests/rpcd_call_fuzz-corpus ../../platform/rpcd/tests/call-fuzz-seeds
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "exec.h"
#include "rpcd.h"

namespace {

[[noreturn]] void die(const std::string &what)
{
    std::fprintf(stderr, "rpcd_call_fuzz: %s: %s (refusing to run outside its sandbox)\n", what.c_str(),
                 std::strerror(errno));
    std::exit(1);
}

void write_file(const std::string &path, const std::string &text, mode_t mode = 0600)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0 || write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()) || close(fd) < 0)
        die("cannot write " + path);
    chmod(path.c_str(), mode);
}

void make_dirs(const std::string &path)
{
    for (size_t pos = path.find('/', 1);; pos = path.find('/', pos + 1)) {
        mkdir(path.substr(0, pos).c_str(), 0755);
        if (pos == std::string::npos)
            return;
    }
}

// --- the sandbox ---------------------------------------------------------

constexpr const char *new_root = "/tmp";  // the RAM file system is mounted over it, in our namespace only

struct Bind {
    std::string path;  // the same path inside the sandbox
    bool writable;
    int fd;            // an O_PATH descriptor of it
};

// The host's flags that a bind mount in a user namespace must keep when it
// is made read-only.
unsigned long kept_flags(const std::string &path)
{
    struct statvfs v{};
    if (statvfs(path.c_str(), &v) < 0)
        die("statvfs " + path);
    unsigned long f = 0;
    if (v.f_flag & ST_NOSUID) f |= MS_NOSUID;
    if (v.f_flag & ST_NODEV) f |= MS_NODEV;
    if (v.f_flag & ST_NOEXEC) f |= MS_NOEXEC;
    if (v.f_flag & ST_NOATIME) f |= MS_NOATIME;
    if (v.f_flag & ST_NODIRATIME) f |= MS_NODIRATIME;
    if (v.f_flag & ST_RELATIME) f |= MS_RELATIME;
    return f;
}

// Every mount at or below TARGET, so that no mount under a read-only tree
// (binfmt_misc under /proc) stays writable.
void make_read_only(const std::string &target)
{
    FILE *f = std::fopen("/proc/self/mountinfo", "re");
    if (!f)
        die("cannot read the mount table");
    std::vector<std::string> points;
    char line[4096];
    while (std::fgets(line, sizeof line, f)) {
        char point[PATH_MAX];
        // id, parent, device, root, then the mount point
        if (std::sscanf(line, "%*s %*s %*s %*s %4095s", point) == 1) {
            std::string p = point;
            if (p == target || p.starts_with(target + "/"))
                points.push_back(p);
        }
    }
    std::fclose(f);
    for (const auto &p : points)
        if (mount(nullptr, p.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY | kept_flags(p), nullptr) < 0)
            die("cannot make " + p + " read-only");
}

void add_bind(std::vector<Bind> &binds, const std::string &path, bool writable)
{
    char real[PATH_MAX];
    if (!realpath(path.c_str(), real))
        return;  // missing: nothing to bind
    int fd = open(real, O_PATH | O_CLOEXEC);
    if (fd < 0)
        die("cannot open " + path);
    binds.push_back({real, writable, fd});
}

void bind_into_root(const Bind &b)
{
    struct stat st{};
    if (fstat(b.fd, &st) < 0)
        die("fstat " + b.path);
    std::string target = std::string(new_root) + b.path;
    if (S_ISDIR(st.st_mode)) {
        make_dirs(target);
    } else {
        make_dirs(target.substr(0, target.rfind('/')));
        close(open(target.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    }
    std::string source = "/proc/self/fd/" + std::to_string(b.fd);
    if (mount(source.c_str(), target.c_str(), nullptr, MS_BIND | MS_REC, nullptr) < 0)
        die("cannot bind " + b.path);
    if (!b.writable)
        make_read_only(target);
    close(b.fd);
}

// Top-level directories that are links on a merged /usr stay links.
void link_or_bind(std::vector<Bind> &binds, const char *path)
{
    char target[PATH_MAX];
    ssize_t n = readlink(path, target, sizeof target - 1);
    if (n > 0) {
        target[n] = 0;
        if (symlink(target, (std::string(new_root) + path).c_str()) < 0)
            die(std::string("cannot link ") + path);
        return;
    }
    add_bind(binds, path, false);
}

void write_id_map(const char *file, const std::string &text)
{
    int fd = open(file, O_WRONLY | O_CLOEXEC);
    if (fd < 0 || write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        die(std::string("cannot write ") + file);
    close(fd);
}

void enter_sandbox(int argc, char **argv)
{
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd))
        die("getcwd");
    uid_t uid = geteuid();
    gid_t gid = getegid();
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) < 0)
        die("cannot make a user and mount namespace");
    write_id_map("/proc/self/setgroups", "deny");
    write_id_map("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
    write_id_map("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) < 0)
        die("cannot make the mounts private");
    // What is bound in is opened here, in the new namespace, and before the
    // sandbox's root hides what lies under /tmp.
    std::vector<Bind> binds;
    for (const char *p : {"/usr/bin", "/usr/sbin", "/usr/lib", "/usr/lib64", "/usr/lib32", "/usr/libx32",
                          "/etc/ld.so.cache", "/dev/null", "/dev/zero", "/dev/urandom", "/proc"})
        add_bind(binds, p, false);
    // libFuzzer's own paths: the first directory given is the corpus it adds
    // to, the others only seeds; a path in a flag (-dict=, -artifact_prefix=)
    // is read, or written when it is a directory.
    bool corpus_seen = false;
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        bool flag = arg[0] == '-';
        std::string path = flag ? (arg.find('=') == std::string::npos ? "" : arg.substr(arg.find('=') + 1)) : arg;
        struct stat st{};
        if (path.empty() || stat(path.c_str(), &st) < 0)
            continue;
        bool dir = S_ISDIR(st.st_mode);
        add_bind(binds, path, dir && (flag || !corpus_seen));
        corpus_seen |= dir && !flag;
    }
    add_bind(binds, cwd, true);  // crash inputs are written here

    if (mount("tmpfs", new_root, "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755,size=256m") < 0)
        die("cannot mount the sandbox's root");
    for (const char *p : {"/bin", "/sbin", "/lib", "/lib64"})
        if (access(p, F_OK) == 0)
            link_or_bind(binds, p);
    for (const auto &b : binds)
        bind_into_root(b);
    if (chroot(new_root) < 0 || chdir(cwd) < 0)
        die("cannot enter the sandbox");
}

// --- what rpcd finds in it -----------------------------------------------

constexpr const char *root_password_hash = "$1$t3stsalt$wRt3DOcnGkkd3kc7tJcNM1";  // "fuzz", one of the words

const std::pair<const char *, const char *> packages[] = {
    {"rpcd", "config login\n\toption username 'root'\n\toption password '$p$root'\n\tlist read '*'\n"
             "\tlist write '*'\n"},
    {"network", "config interface 'lan'\n\toption proto 'static'\n\tlist dns '192.0.2.1'\n\n"
                "config interface\n\toption proto 'dhcp'\n"},
    {"fuzz", "config fuzz 'main'\n\toption value 'x'\n\tlist items 'a'\n"},
};

void fill_sandbox()
{
    for (const char *d : {"/etc/config", "/usr/share/rpcd/acl.d", "/usr/libexec/rpcd", "/var/run/rpcd", "/tmp"})
        make_dirs(d);
    write_file("/etc/shadow", std::string("root:") + root_password_hash + ":18430:0:99999:7:::\n");
    write_file("/usr/share/rpcd/acl.d/fuzz.json", R"({
        "all": {"read": {"ubus": {"*": ["*"]}, "uci": ["*"], "file": {"/*": ["*"], "/*/*": ["*"], "/*/*/*": ["*"]},
                         "cgi-io": ["download"]},
                "write": {"uci": ["*"], "cgi-io": ["upload"]}},
        "few": {"read": {"ubus": {"uci": ["get"], "file": ["read"]}, "uci": ["fuzz"], "file": {"/tmp/*": ["read"]}}}
    })");
    // A plug-in whose arguments have each JSON type; its listing is run once here.
    write_file("/usr/libexec/rpcd/fuzz",
               "#!/bin/sh\n[ \"$1\" = list ] && echo '{\"echo\": {\"text\": \"\", \"count\": 0, \"on\": true, "
               "\"ratio\": 0.5, \"list\": [], \"table\": {}}, \"none\": {}}'\n",
               0755);
}

// --- the bus, as far as the methods see it --------------------------------

ubus_context bus{};
std::vector<ubus_object *> registered;

struct Caller {
    std::vector<std::string> read, write;  // group patterns, as a login section lists them
};
const Caller everything{{"*"}, {"*"}};
const Caller little{{"few"}, {}};

std::string session_of(const Caller &c)
{
    rpcd::Session &s = rpcd::sessions().create(0);
    rpcd::sessions().grant_login(s, c.read, c.write);
    return s.id;
}

// The packages as they were, and nothing staged by a local caller.
void reset_files()
{
    for (const auto &[name, text] : packages)
        write_file(std::string("/etc/config/") + name, text);
    if (DIR *d = opendir("/tmp/.uci")) {
        while (dirent *e = readdir(d))
            if (e->d_name[0] != '.')
                unlinkat(dirfd(d), e->d_name, 0);
        closedir(d);
    }
}

// Reads the input from the front; past its end every read gives zero.
struct Input {
    const uint8_t *p, *end;
    uint8_t byte() { return p < end ? *p++ : 0; }
    uint64_t bits(int n)
    {
        uint64_t v = 0;
        for (int i = 0; i < n; i++)
            v = v << 8 | byte();
        return v;
    }
    std::string bytes(size_t n)
    {
        n = std::min(n, static_cast<size_t>(end - p));
        std::string out(reinterpret_cast<const char *>(p), n);
        p += n;
        return out;
    }
};

// Words the methods look for inside their arguments, and names the sandbox has.
const char *const words[] = {
    "network", "fuzz", "rpcd", "lan", "main", "interface", "route", "cfg020000", "proto", "static", "dhcp",
    "dns", "value", "items", "name", "type", "values", "", "*", "a*", "/tmp/x", "/tmp", "/etc/config",
    "/etc/config/network", "/etc/shadow", "/var/run/rpcd", "/var/run/rpcd/rollback.json", "/tmp/../etc/shadow",
    "/bin/echo", "/bin/sh", "root", "ubus", "uci", "file", "read", "write", "exec", "list", "get",
    "access-group", "few", "all", "=", "A=B", "00000000000000000000000000000000",
};

std::string word(Input &in, const ubus_method *m)
{
    switch (in.byte() % 4) {
    case 0:
    case 1:
        if (m->n_policy)
            return m->policy[in.byte() % m->n_policy].name;
        [[fallthrough]];
    case 2: return words[in.byte() % std::size(words)];
    default: return in.bytes(in.byte() % 16);
    }
}

rpcd::Json table(Input &in, const ubus_method *m, int depth);

constexpr int max_depth = 3;  // tables in arrays in tables: deep enough for every argument rpcd reads

rpcd::Json value(Input &in, const ubus_method *m, int depth)
{
    switch (in.byte() % (depth < max_depth ? 8 : 6)) {
    case 0: return nullptr;  // JSON null
    case 1: return rpcd::Json(json_object_new_boolean(in.byte() & 1));
    case 2: return rpcd::Json(json_object_new_int64(static_cast<int8_t>(in.byte())));
    case 3: return rpcd::Json(json_object_new_int64(static_cast<int64_t>(in.bits(8))));
    case 4: {
        uint64_t raw = in.bits(8);
        double d;
        std::memcpy(&d, &raw, sizeof d);  // infinities and NaN among them
        return rpcd::Json(json_object_new_double(d));
    }
    case 5: return rpcd::Json(json_object_new_string(word(in, m).c_str()));
    case 6: {
        rpcd::Json a = rpcd::array();
        for (int n = in.byte() % 4; n > 0; n--)
            rpcd::append(a.get(), value(in, m, depth + 1));
        return a;
    }
    default: return table(in, m, depth + 1);
    }
}

// Mostly a value of the type the method declares for the argument, so that
// the wrong one is found inside tables and arrays too, not only on top.
rpcd::Json value_for(Input &in, const ubus_method *m, const std::string &key, int depth)
{
    const blobmsg_policy *declared = nullptr;
    for (int i = 0; i < m->n_policy; i++)
        if (key == m->policy[i].name)
            declared = &m->policy[i];
    if (!declared || in.byte() % 4 == 0)
        return value(in, m, depth);
    switch (declared->type) {
    case BLOBMSG_TYPE_STRING: return rpcd::Json(json_object_new_string(word(in, m).c_str()));
    case BLOBMSG_TYPE_BOOL: return rpcd::Json(json_object_new_boolean(in.byte() & 1));
    case BLOBMSG_TYPE_TABLE: return table(in, m, depth + 1);
    case BLOBMSG_TYPE_ARRAY: {
        rpcd::Json a = rpcd::array();
        for (int n = in.byte() % 4; n > 0; n--)
            rpcd::append(a.get(), value(in, m, depth + 1));
        return a;
    }
    default: return rpcd::Json(json_object_new_int64(static_cast<int16_t>(in.bits(2))));
    }
}

rpcd::Json table(Input &in, const ubus_method *m, int depth)
{
    rpcd::Json o = rpcd::object();
    for (int n = in.byte() % 6; n > 0; n--) {
        std::string key = word(in, m);
        rpcd::put(o.get(), key.c_str(), depth < max_depth ? value_for(in, m, key, depth) : value(in, m, depth));
    }
    return o;
}

void check_message(blob_attr *msg)
{
    char *text = blobmsg_format_json(msg, true);
    if (!text)
        std::abort();
    std::free(text);
}

}  // namespace

extern "C" {

int ubus_add_object(ubus_context *, ubus_object *obj)
{
    registered.push_back(obj);
    return 0;
}
const char *ubus_strerror(int) { return "stubbed"; }
int ubus_send_reply(ubus_context *, ubus_request_data *, blob_attr *msg)
{
    check_message(msg);
    return 0;
}
int ubus_send_event(ubus_context *, const char *, blob_attr *msg)
{
    check_message(msg);
    return 0;
}
void ubus_defer_request(ubus_context *, ubus_request_data *req, ubus_request_data *new_req) { *new_req = *req; }
void ubus_complete_deferred_request(ubus_context *, ubus_request_data *, int) {}

}  // extern "C"

namespace rpcd {

// Nothing is run: the words that would be are only touched, so that a bad
// one shows here.
int run_deferred(Request &, const std::string &program, const std::vector<std::string> &argv,
                 const std::vector<std::string> &env, const std::string &input, ExecDone)
{
    size_t n = program.size() + input.size();
    for (const auto &w : argv)
        n += std::strlen(w.c_str());
    for (const auto &e : env)
        n += std::strlen(e.c_str());
    return n ? UBUS_STATUS_OK : UBUS_STATUS_INVALID_ARGUMENT;
}

}  // namespace rpcd

namespace {

// A call as the bus hands it over: every answer must be a bus status.
void call(ubus_object *obj, const ubus_method *method, json_object *args)
{
    blob_buf b{};
    blob_buf_init(&b, 0);
    if (blobmsg_add_object(&b, args)) {
        ubus_request_data req{};
        int status = method->handler(&bus, obj, &req, method->name, b.head);
        if (status < 0 || status >= __UBUS_STATUS_LAST)
            std::abort();
    }
    blob_buf_free(&b);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    enter_sandbox(*argc, *argv);
    fill_sandbox();
    reset_files();
    umask(077);
    rpcd::add_session_object(&bus);
    rpcd::add_uci_object(&bus);
    rpcd::add_file_object(&bus);
    rpcd::add_plugins(&bus);
    if (registered.size() != 4)
        die("the plug-in did not list its methods");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const auto methods = [] {
        std::vector<std::pair<ubus_object *, const ubus_method *>> all;
        for (ubus_object *o : registered)
            for (int i = 0; i < o->n_methods; i++)
                all.emplace_back(o, &o->methods[i]);
        return all;
    }();
    static const auto local_rollback = *std::find_if(methods.begin(), methods.end(), [](const auto &m) {
        return !std::strcmp(m.first->name, "uci") && !std::strcmp(m.second->name, "rollback");
    });
    Input in{data, data + size};
    auto [obj, method] = methods[in.byte() % methods.size()];
    uint8_t caller = in.byte();
    reset_files();
    rpcd::Json args = table(in, method, 0);
    switch (caller % 4) {
    case 0: json_object_object_del(args.get(), rpcd::session_key); break;  // a local caller
    case 1: rpcd::put(args.get(), rpcd::session_key, session_of(everything)); break;
    case 2: rpcd::put(args.get(), rpcd::session_key, session_of(little)); break;
    default: break;  // the session argument as the input has it, if any
    }
    call(obj, method, args.get());
    // Nothing of this input stays for the next: no unconfirmed apply, no session.
    call(local_rollback.first, local_rollback.second, rpcd::object().get());
    for (rpcd::Session *s : rpcd::sessions().all())
        if (s->id != rpcd::anonymous_id)
            rpcd::sessions().destroy(std::string(s->id));
    return 0;
}
