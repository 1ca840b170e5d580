// Upload and download for the web interface (/cgi-bin/cgi-upload and
// /cgi-bin/cgi-download, links to this program). The session travels in the
// POST body, never in the address; it must hold the `cgi-io` grant for the
// direction and the file grant for the canonical path.
//
//   upload:   multipart/form-data with sessionid, filename, filemode (octal),
//             filedata; answers {"size", "checksum" (MD5), "sha256sum"}
//   download: form fields sessionid, path, filename, mimetype; answers the file
#include <libubus.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "acl_match.h"
#include "md5.h"
#include "session_access.h"

namespace {

// Largest upload taken (a firmware image with room to spare).
constexpr size_t max_upload = 32 * 1024 * 1024;
constexpr size_t max_form = 64 * 1024;

void fail(int code, const char *reason)
{
    std::printf("Status: %d %s\r\nContent-Type: text/plain\r\n\r\n%s\n", code, reason, reason);
    std::exit(0);
}

std::string read_body(size_t limit)
{
    const char *length = std::getenv("CONTENT_LENGTH");
    unsigned long want = length ? std::strtoul(length, nullptr, 10) : 0;
    if (want > limit)
        fail(413, "Request Entity Too Large");
    std::string body(want, '\0');
    size_t got = 0;
    while (got < want) {
        ssize_t n = read(0, body.data() + got, want - got);
        if (n <= 0)
            fail(400, "Bad Request");
        got += static_cast<size_t>(n);
    }
    return body;
}

int hex(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string url_decode(std::string_view s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); i++) {
        if (s[i] == '+') {
            out += ' ';
        } else if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
            out += static_cast<char>(hex(s[i + 1]) << 4 | hex(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

std::map<std::string, std::string> parse_form(std::string_view body)
{
    std::map<std::string, std::string> fields;
    while (!body.empty()) {
        size_t amp = body.find('&');
        std::string_view pair = body.substr(0, amp);
        size_t eq = pair.find('=');
        if (eq != std::string_view::npos)
            fields[url_decode(pair.substr(0, eq))] = url_decode(pair.substr(eq + 1));
        body = amp == std::string_view::npos ? std::string_view() : body.substr(amp + 1);
    }
    return fields;
}

// Parts of a multipart/form-data body by field name.
std::map<std::string, std::string> parse_multipart(const std::string &body, const std::string &content_type)
{
    size_t b = content_type.find("boundary=");
    if (b == std::string::npos)
        fail(400, "Bad Request");
    std::string boundary = content_type.substr(b + 9);
    if (!boundary.empty() && boundary.front() == '"')
        boundary = boundary.substr(1, boundary.find('"', 1) - 1);
    boundary = boundary.substr(0, boundary.find(';'));
    const std::string delim = "--" + boundary;
    std::map<std::string, std::string> parts;
    size_t pos = body.find(delim);
    while (pos != std::string::npos) {
        pos += delim.size();
        if (body.compare(pos, 2, "--") == 0)
            break;
        size_t head_end = body.find("\r\n\r\n", pos);
        if (head_end == std::string::npos)
            break;
        std::string head = body.substr(pos, head_end - pos);
        size_t next = body.find("\r\n" + delim, head_end + 4);
        if (next == std::string::npos)
            fail(400, "Bad Request");
        size_t n = head.find("name=\"");
        if (n != std::string::npos) {
            size_t end = head.find('"', n + 6);
            parts[head.substr(n + 6, end - n - 6)] = body.substr(head_end + 4, next - head_end - 4);
        }
        pos = body.find(delim, next + 2);
    }
    return parts;
}

struct Bus {
    ubus_context *ctx = ubus_connect(nullptr);
    ~Bus()
    {
        if (ctx)
            ubus_free(ctx);
    }
};

// The canonical path, once the session may use it for DIRECTION.
std::string checked(const std::string &session, const std::string &path, const char *direction,
                    const char *operation)
{
    Bus bus;
    if (!bus.ctx)
        fail(500, "Internal Server Error");
    if (session.empty() || !web::session_allows(bus.ctx, session, "cgi-io", direction, operation))
        fail(403, "Permission denied");
    auto canonical = rpcd::canonical_path(path);
    if (!canonical || !web::session_allows(bus.ctx, session, "file", *canonical, operation))
        fail(403, "Permission denied");
    return *canonical;
}

void upload()
{
    const char *type = std::getenv("CONTENT_TYPE");
    if (!type || std::strncmp(type, "multipart/form-data", 19) != 0)
        fail(400, "Bad Request");
    auto parts = parse_multipart(read_body(max_upload), type);
    if (!parts.count("filedata") || !parts.count("filename"))
        fail(400, "Bad Request");
    std::string path = checked(parts["sessionid"], parts["filename"], "upload", "write");
    // A file is written where its name says: not through "..", nor through
    // a link that stands at the name or on the way to it.
    if (path != parts["filename"])
        fail(403, "Permission denied");
    mode_t mode = 0600;
    if (auto m = parts.find("filemode"); m != parts.end() && !m->second.empty()) {
        char *end = nullptr;
        unsigned long v = std::strtoul(m->second.c_str(), &end, 8);
        if (*end || v > 07777)
            fail(400, "Bad Request");
        mode = static_cast<mode_t>(v);
    }
    // Written beside the target and renamed over it: a reader never sees half
    // a file, and a link put in the target's place is replaced, not followed.
    std::string tmp = path + ".upload-XXXXXX";
    int fd = mkstemp(tmp.data());
    if (fd < 0)
        fail(500, "Internal Server Error");
    const std::string &data = parts["filedata"];
    bool ok = write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size()) && fchmod(fd, mode) == 0;
    ok &= close(fd) == 0;
    if (!ok || rename(tmp.c_str(), path.c_str()) != 0) {
        unlink(tmp.c_str());
        fail(500, "Internal Server Error");
    }
    std::printf("Status: 200 OK\r\nContent-Type: application/json\r\n\r\n"
                "{\"size\":%zu,\"checksum\":\"%s\",\"sha256sum\":\"%s\"}\n",
                data.size(), rpcd::md5_hex(data).c_str(), rpcd::sha256_hex(data).c_str());
}

// A file name for the Content-Disposition header: no quotes, no line breaks.
std::string header_safe(const std::string &s)
{
    std::string out;
    for (char c : s)
        if (c != '"' && c != '\\' && static_cast<unsigned char>(c) >= 0x20 && c != 0x7f)
            out += c;
    return out;
}

void download()
{
    auto form = parse_form(read_body(max_form));
    std::string path = checked(form["sessionid"], form["path"], "download", "read");
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        fail(errno == ENOENT ? 404 : 403, errno == ENOENT ? "Not Found" : "Permission denied");
    struct stat st;
    if (fstat(fd, &st) < 0 || S_ISDIR(st.st_mode))
        fail(403, "Permission denied");
    std::string mimetype = header_safe(form.count("mimetype") ? form["mimetype"] : "application/octet-stream");
    std::printf("Status: 200 OK\r\nContent-Type: %s\r\n", mimetype.c_str());
    if (form.count("filename"))
        std::printf("Content-Disposition: attachment; filename=\"%s\"\r\n", header_safe(form["filename"]).c_str());
    std::printf("\r\n");
    std::fflush(stdout);
    char buf[65536];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0)
        if (write(1, buf, static_cast<size_t>(n)) != n)
            break;
    close(fd);
}

}  // namespace

int main(int, char **argv)
{
    const char *method = std::getenv("REQUEST_METHOD");
    if (!method || std::strcmp(method, "POST") != 0)
        fail(405, "Method Not Allowed");
    const char *name = std::strrchr(argv[0], '/');
    name = name ? name + 1 : argv[0];
    if (std::strcmp(name, "cgi-upload") == 0)
        upload();
    else if (std::strcmp(name, "cgi-download") == 0)
        download();
    else
        fail(404, "Not Found");
    return 0;
}
