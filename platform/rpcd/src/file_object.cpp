// Bus object `file`: reading, writing, listing and running files, each
// checked against the session's file grants on the canonical path.
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "acl_match.h"
#include "exec.h"
#include "md5.h"
#include "rpcd.h"

namespace rpcd {

namespace {

// Largest file `read` hands over whole; larger ones are refused, not cut.
constexpr size_t max_read_size = 4 * 1024 * 1024;

int errno_status(int e)
{
    switch (e) {
    case ENOENT:
    case ENOTDIR: return UBUS_STATUS_NOT_FOUND;
    case EACCES:
    case EPERM: return UBUS_STATUS_PERMISSION_DENIED;
    case EINVAL:
    case EISDIR:
    case EFBIG: return UBUS_STATUS_INVALID_ARGUMENT;
    default: return UBUS_STATUS_UNKNOWN_ERROR;
    }
}

// The canonical form of the call's argument KEY (RESOLVE gives it), when
// the session may do OPERATION on it.
std::optional<std::string> checked_path(Request &r, const char *key, const char *operation, int &status,
                                        std::optional<std::string> (*resolve)(std::string_view) = canonical_path)
{
    auto path = get_string(r.args.get(), key);
    if (!path) {
        status = UBUS_STATUS_INVALID_ARGUMENT;
        return std::nullopt;
    }
    auto canonical = resolve(*path);
    if (!canonical) {
        status = path->empty() || (*path)[0] != '/' ? UBUS_STATUS_INVALID_ARGUMENT : UBUS_STATUS_NOT_FOUND;
        // Whether a path exists is itself something a session may not learn.
        if (!r.allowed("file", *path, operation))
            status = UBUS_STATUS_PERMISSION_DENIED;
        return std::nullopt;
    }
    if (!r.allowed("file", *canonical, operation)) {
        status = UBUS_STATUS_PERMISSION_DENIED;
        return std::nullopt;
    }
    return canonical;
}

const char *type_name(mode_t m)
{
    if (S_ISREG(m)) return "file";
    if (S_ISDIR(m)) return "directory";
    if (S_ISCHR(m)) return "char";
    if (S_ISBLK(m)) return "block";
    if (S_ISFIFO(m)) return "fifo";
    if (S_ISLNK(m)) return "symlink";
    if (S_ISSOCK(m)) return "socket";
    return "unknown";
}

void describe(json_object *o, const struct stat &st)
{
    put(o, "type", type_name(st.st_mode));
    put_int(o, "size", st.st_size);
    put_int(o, "mode", st.st_mode & 07777);
    put_int(o, "atime", st.st_atime);
    put_int(o, "mtime", st.st_mtime);
    put_int(o, "ctime", st.st_ctime);
    put_int(o, "inode", static_cast<int64_t>(st.st_ino));
    put_int(o, "uid", st.st_uid);
    put_int(o, "gid", st.st_gid);
}

bool read_file(const std::string &path, std::string &out, int &err)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        err = errno;
        return false;
    }
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        close(fd);
        err = EISDIR;
        return false;
    }
    char buf[16384];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) {
        out.append(buf, static_cast<size_t>(n));
        if (out.size() > max_read_size) {
            close(fd);
            err = EFBIG;
            return false;
        }
    }
    close(fd);
    return true;
}

std::string base64_encode(std::string_view in)
{
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 2 < in.size(); i += 3) {
        unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8 | (unsigned char)in[i + 2];
        out += {digits[v >> 18], digits[(v >> 12) & 63], digits[(v >> 6) & 63], digits[v & 63]};
    }
    if (i < in.size()) {
        unsigned v = (unsigned char)in[i] << 16 | (i + 1 < in.size() ? (unsigned char)in[i + 1] << 8 : 0);
        out += {digits[v >> 18], digits[(v >> 12) & 63], i + 1 < in.size() ? digits[(v >> 6) & 63] : '=', '='};
    }
    return out;
}

std::optional<std::string> base64_decode(std::string_view in)
{
    std::string out;
    unsigned v = 0;
    int bits = 0;
    for (char c : in) {
        int d;
        if (c >= 'A' && c <= 'Z') d = c - 'A';
        else if (c >= 'a' && c <= 'z') d = c - 'a' + 26;
        else if (c >= '0' && c <= '9') d = c - '0' + 52;
        else if (c == '+') d = 62;
        else if (c == '/') d = 63;
        else if (c == '=' || c == '\n' || c == '\r') continue;
        else return std::nullopt;
        v = v << 6 | static_cast<unsigned>(d);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((v >> bits) & 0xff);
        }
    }
    return out;
}

int read(Request &r)
{
    int status = 0;
    auto path = checked_path(r, "path", "read", status);
    if (!path)
        return status;
    std::string data;
    int err = 0;
    if (!read_file(*path, data, err))
        return errno_status(err);
    r.reply = object();
    put(r.reply.get(), "data", get_bool(r.args.get(), "base64").value_or(false) ? base64_encode(data) : data);
    return UBUS_STATUS_OK;
}

int write(Request &r)
{
    int status = 0;
    auto path = checked_path(r, "path", "write", status);
    if (!path)
        return status;
    auto data = get_string(r.args.get(), "data");
    if (!data)
        return UBUS_STATUS_INVALID_ARGUMENT;
    if (get_bool(r.args.get(), "base64").value_or(false)) {
        auto decoded = base64_decode(*data);
        if (!decoded)
            return UBUS_STATUS_INVALID_ARGUMENT;
        data = std::move(decoded);
    }
    mode_t mode = static_cast<mode_t>(get_int(r.args.get(), "mode").value_or(0600)) & 07777;
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW |
                (get_bool(r.args.get(), "append").value_or(false) ? O_APPEND : O_TRUNC);
    int fd = open(path->c_str(), flags, mode);
    if (fd < 0)
        return errno_status(errno);
    const char *p = data->data();
    size_t left = data->size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            int e = errno;
            close(fd);
            return errno_status(e);
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    if (member(r.args.get(), "mode"))
        fchmod(fd, mode);
    return close(fd) == 0 ? UBUS_STATUS_OK : errno_status(errno);
}

int list(Request &r)
{
    int status = 0;
    auto path = checked_path(r, "path", "list", status);
    if (!path)
        return status;
    DIR *d = opendir(path->c_str());
    if (!d)
        return errno_status(errno);
    Json entries = array();
    while (dirent *e = readdir(d)) {
        if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, ".."))
            continue;
        struct stat st;
        if (fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) < 0)
            continue;
        Json entry = object();
        put(entry.get(), "name", e->d_name);
        describe(entry.get(), st);
        append(entries.get(), std::move(entry));
    }
    closedir(d);
    r.reply = object();
    put(r.reply.get(), "entries", std::move(entries));
    return UBUS_STATUS_OK;
}

int stat_(Request &r)
{
    int status = 0;
    auto path = checked_path(r, "path", "list", status);
    if (!path)
        return status;
    struct stat st;
    if (::stat(path->c_str(), &st) < 0)
        return errno_status(errno);
    r.reply = object();
    put(r.reply.get(), "path", *path);
    describe(r.reply.get(), st);
    return UBUS_STATUS_OK;
}

int md5(Request &r)
{
    int status = 0;
    auto path = checked_path(r, "path", "read", status);
    if (!path)
        return status;
    std::string data;
    int err = 0;
    if (!read_file(*path, data, err))
        return errno_status(err);
    r.reply = object();
    put(r.reply.get(), "md5", md5_hex(data));
    return UBUS_STATUS_OK;
}

int remove(Request &r)
{
    int status = 0;
    auto path = checked_path(r, "path", "write", status);
    if (!path)
        return status;
    struct stat st;
    if (lstat(path->c_str(), &st) < 0)
        return errno_status(errno);
    int rc = S_ISDIR(st.st_mode) ? rmdir(path->c_str()) : unlink(path->c_str());
    return rc == 0 ? UBUS_STATUS_OK : errno_status(errno);
}

// exec: {"command", "params"?: [...], "env"?: {...}}; the program runs with
// exactly these arguments, never through a shell, from the path its grant
// matched.
int exec(Request &r)
{
    int status = 0;
    auto command = checked_path(r, "command", "exec", status, program_path);
    if (!command)
        return status;
    std::vector<std::string> argv{*get_string(r.args.get(), "command")};
    if (json_object *params = get_type(r.args.get(), "params", json_type_array)) {
        auto words = scalar_texts(params);
        if (!words)
            return UBUS_STATUS_INVALID_ARGUMENT;
        argv.insert(argv.end(), words->begin(), words->end());
    }
    std::vector<std::string> env{"PATH=/usr/sbin:/usr/bin:/sbin:/bin"};
    if (json_object *vars = get_type(r.args.get(), "env", json_type_object)) {
        json_object_object_foreach(vars, key, value) {
            auto text = scalar_text(value);
            if (std::strchr(key, '=') || !*key || !text)
                return UBUS_STATUS_INVALID_ARGUMENT;
            env.push_back(std::string(key) + "=" + *text);
        }
    }
    return run_deferred(r, *command, argv, env, "");
}

}  // namespace

void add_file_object(ubus_context *ctx)
{
    const blobmsg_policy sid{session_key, BLOBMSG_TYPE_STRING};
    const blobmsg_policy path{"path", BLOBMSG_TYPE_STRING};
    add_object(ctx, "file",
               {
                   {"read", read, {path, {"base64", BLOBMSG_TYPE_BOOL}, sid}},
                   {"write", write,
                    {path, {"data", BLOBMSG_TYPE_STRING}, {"append", BLOBMSG_TYPE_BOOL},
                     {"mode", BLOBMSG_TYPE_INT32}, {"base64", BLOBMSG_TYPE_BOOL}, sid}},
                   {"list", list, {path, sid}},
                   {"stat", stat_, {path, sid}},
                   {"md5", md5, {path, sid}},
                   {"remove", remove, {path, sid}},
                   {"exec", exec,
                    {{"command", BLOBMSG_TYPE_STRING}, {"params", BLOBMSG_TYPE_ARRAY}, {"env", BLOBMSG_TYPE_TABLE}, sid}},
               });
}

}  // namespace rpcd
