// Upload and download for the web interface (/cgi-bin/cgi-upload and
// /cgi-bin/cgi-download, links to this program). The session travels in the
// POST body, never in the address; it must hold the `cgi-io` grant for the
// direction and the file grant for the canonical path.
//
//   upload:   multipart/form-data with sessionid, filename, filemode (octal),
//             filedata; answers {"size", "checksum" (MD5), "sha256sum"}
//   download: form fields sessionid, path, filename, mimetype; answers the file
#include <libubus.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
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

// Thrown once the refusal is written: what was begun is undone on the way out.
struct Refused {};

[[noreturn]] void fail(int code, const char *reason)
{
    std::printf("Status: %d %s\r\nContent-Type: text/plain\r\n\r\n%s\n", code, reason, reason);
    throw Refused{};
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

// The request body (CONTENT_LENGTH bytes of standard input), read as it is
// needed: an upload is never held in memory as a whole.
class Body {
public:
    explicit Body(size_t length) : left_(length) {}

    std::string buf;  // read, not yet taken

    // Reads more into buf; false at the end of the body.
    bool fill()
    {
        if (left_ == 0)
            return false;
        char chunk[65536];
        ssize_t n = read(0, chunk, std::min(left_, sizeof chunk));
        if (n <= 0)
            fail(400, "Bad Request");
        buf.append(chunk, static_cast<size_t>(n));
        left_ -= static_cast<size_t>(n);
        return true;
    }

    // Fills until buf holds TEXT (its position) or more than LIMIT bytes
    // come before it (npos).
    size_t find(const std::string &text, size_t limit)
    {
        for (;;) {
            size_t at = buf.find(text);
            if (at != std::string::npos)
                return at <= limit ? at : std::string::npos;
            if (buf.size() > limit + text.size() || !fill())
                return std::string::npos;
        }
    }

    void take(size_t n) { buf.erase(0, n); }

private:
    size_t left_;  // bytes of the body not yet read
};

// The file being uploaded: written beside the target and renamed over it,
// so that a reader never sees half a file and a link put in the target's
// place is replaced, not followed. Removed unless kept.
struct Upload {
    std::string path, tmp;
    int fd = -1;
    size_t size = 0;
    rpcd::Digest md5{EVP_md5()}, sha256{EVP_sha256()};

    explicit Upload(std::string target) : path(std::move(target)), tmp(path + ".upload-XXXXXX")
    {
        fd = mkstemp(tmp.data());
        if (fd < 0)
            fail(500, "Internal Server Error");
    }
    ~Upload()
    {
        if (fd >= 0) {
            close(fd);
            unlink(tmp.c_str());
        }
    }
    void write_all(std::string_view data)
    {
        if (write(fd, data.data(), data.size()) != static_cast<ssize_t>(data.size()))
            fail(500, "Internal Server Error");
        md5.update(data);
        sha256.update(data);
        size += data.size();
    }
    bool keep(mode_t mode)
    {
        bool ok = fchmod(fd, mode) == 0;
        ok &= close(fd) == 0;
        fd = -1;
        if (!ok || rename(tmp.c_str(), path.c_str()) != 0) {
            unlink(tmp.c_str());
            return false;
        }
        return true;
    }
};

// The file mode of the form (octal), permission bits only: an upload never
// makes a setuid, setgid or sticky file.
mode_t upload_mode(const std::map<std::string, std::string> &fields)
{
    auto m = fields.find("filemode");
    if (m == fields.end() || m->second.empty())
        return 0600;
    char *end = nullptr;
    unsigned long v = std::strtoul(m->second.c_str(), &end, 8);
    if (*end || v > 07777)
        fail(400, "Bad Request");
    return static_cast<mode_t>(v) & 0777;
}

// multipart/form-data, read part by part: the fields before `filedata`
// (sessionid, filename) are checked before a byte of the file is read, so
// that nobody without the grant makes the device take in a large body.
void upload()
{
    const char *type = std::getenv("CONTENT_TYPE");
    if (!type || std::strncmp(type, "multipart/form-data", 19) != 0)
        fail(400, "Bad Request");
    std::string content_type = type;
    size_t b = content_type.find("boundary=");
    if (b == std::string::npos)
        fail(400, "Bad Request");
    std::string boundary = content_type.substr(b + 9);
    if (!boundary.empty() && boundary.front() == '"')
        boundary = boundary.substr(1, boundary.find('"', 1) - 1);
    boundary = boundary.substr(0, boundary.find(';'));
    if (boundary.empty())
        fail(400, "Bad Request");
    const std::string delim = "--" + boundary, next_delim = "\r\n" + delim;

    const char *length = std::getenv("CONTENT_LENGTH");
    unsigned long want = length ? std::strtoul(length, nullptr, 10) : 0;
    if (want > max_upload)
        fail(413, "Request Entity Too Large");
    Body body(want);
    std::map<std::string, std::string> fields;
    std::unique_ptr<Upload> file;

    size_t at = body.find(delim, max_form);
    if (at == std::string::npos)
        fail(400, "Bad Request");
    body.take(at + delim.size());
    for (;;) {
        while (body.buf.size() < 2 && body.fill()) {
        }
        if (body.buf.compare(0, 2, "--") == 0)
            break;
        size_t head_end = body.find("\r\n\r\n", max_form);
        if (head_end == std::string::npos)
            fail(400, "Bad Request");
        std::string head = body.buf.substr(0, head_end);
        body.take(head_end + 4);
        std::string name;
        if (size_t n = head.find("name=\""); n != std::string::npos)
            name = head.substr(n + 6, head.find('"', n + 6) - n - 6);
        if (name != "filedata") {
            size_t end = body.find(next_delim, max_form);
            if (end == std::string::npos)
                fail(400, "Bad Request");
            if (!name.empty())
                fields[name] = body.buf.substr(0, end);
            body.take(end + next_delim.size());
            continue;
        }
        if (file || !fields.count("filename"))
            fail(400, "Bad Request");
        std::string path = checked(fields["sessionid"], fields["filename"], "upload", "write");
        // A file is written where its name says: not through "..", nor through
        // a link that stands at the name or on the way to it.
        if (path != fields["filename"])
            fail(403, "Permission denied");
        upload_mode(fields);  // a bad mode is refused before the file is read
        file = std::make_unique<Upload>(path);
        // Everything but a possible start of the delimiter goes to the file.
        for (;;) {
            size_t end = body.buf.find(next_delim);
            if (end != std::string::npos) {
                file->write_all(std::string_view(body.buf).substr(0, end));
                body.take(end + next_delim.size());
                break;
            }
            if (body.buf.size() > next_delim.size()) {
                size_t n = body.buf.size() - next_delim.size();
                file->write_all(std::string_view(body.buf).substr(0, n));
                body.take(n);
            }
            if (!body.fill())
                fail(400, "Bad Request");
        }
    }
    if (!file)
        fail(400, "Bad Request");
    if (!file->keep(upload_mode(fields)))
        fail(500, "Internal Server Error");
    std::string md5 = file->md5.hex(), sha256 = file->sha256.hex();
    std::printf("Status: 200 OK\r\nContent-Type: application/json\r\n\r\n"
                "{\"size\":%zu,\"checksum\":\"%s\",\"sha256sum\":\"%s\"}\n",
                file->size, md5.c_str(), sha256.c_str());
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
    const char *name = std::strrchr(argv[0], '/');
    name = name ? name + 1 : argv[0];
    try {
        if (!method || std::strcmp(method, "POST") != 0)
            fail(405, "Method Not Allowed");
        if (std::strcmp(name, "cgi-upload") == 0)
            upload();
        else if (std::strcmp(name, "cgi-download") == 0)
            download();
        else
            fail(404, "Not Found");
    } catch (const Refused &) {
    }
    return 0;
}
