// wget: the platform's URL fetch tool, as far as the system's scripts use it.
//   wget [-q] [-T SECONDS] [-O FILE] [--] URL
// Plain HTTP (a URL without a scheme is taken as http://). The body of a 2xx
// answer goes to FILE ("-": standard output; default: the last path element,
// else index.html). Exit status: 0 fetched, 1 bad usage or file error,
// 4 network failure (resolve, connect, time-out, cut-off answer), 8 an error
// answer from the server. A failed fetch leaves no output file behind.
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

enum Exit { OK = 0, USAGE = 1, NETWORK = 4, SERVER = 8 };

constexpr int DEFAULT_TIMEOUT_S = 10;
// The status line and headers of an answer; more is not an HTTP server.
constexpr size_t MAX_HEAD = 16 * 1024;

bool quiet = false;
int timeout_ms = DEFAULT_TIMEOUT_S * 1000;

void say(const char *fmt, const std::string &arg)
{
	if (!quiet) {
		std::fprintf(stderr, fmt, arg.c_str());
		std::fputc('\n', stderr);
	}
}

int usage()
{
	std::fprintf(stderr, "usage: wget [-q] [-T SECONDS] [-O FILE] [--] URL\n");
	return USAGE;
}

struct Url {
	std::string host, port = "80", path = "/";
};

bool parse_url(std::string text, Url &url)
{
	auto scheme = text.find("://");
	if (scheme != std::string::npos) {
		if (text.compare(0, scheme, "http") != 0)
			return false;
		text.erase(0, scheme + 3);
	}
	auto slash = text.find('/');
	std::string authority = text.substr(0, slash);
	if (slash != std::string::npos)
		url.path = text.substr(slash);
	if (!authority.empty() && authority[0] == '[') {
		auto close = authority.find(']');
		if (close == std::string::npos)
			return false;
		url.host = authority.substr(1, close - 1);
		if (close + 1 < authority.size()) {
			if (authority[close + 1] != ':')
				return false;
			url.port = authority.substr(close + 2);
		}
	} else {
		auto colon = authority.rfind(':');
		url.host = authority.substr(0, colon);
		if (colon != std::string::npos)
			url.port = authority.substr(colon + 1);
	}
	return !url.host.empty() && !url.port.empty() &&
	       url.port.find_first_not_of("0123456789") == std::string::npos;
}

// Waits for `events` on fd within the time-out; false on time-out or error.
bool wait_fd(int fd, short events)
{
	struct pollfd p = {fd, events, 0};
	int r;
	do
		r = poll(&p, 1, timeout_ms);
	while (r < 0 && errno == EINTR);
	return r > 0;
}

int connect_to(const Url &url)
{
	struct addrinfo hints = {};
	hints.ai_family = AF_UNSPEC;
	hints.ai_socktype = SOCK_STREAM;
	struct addrinfo *res = nullptr;
	int err = getaddrinfo(url.host.c_str(), url.port.c_str(), &hints, &res);
	if (err) {
		say("wget: bad address '%s'", url.host);
		return -1;
	}
	int fd = -1;
	for (auto *ai = res; ai && fd < 0; ai = ai->ai_next) {
		fd = socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
			    ai->ai_protocol);
		if (fd < 0)
			continue;
		int soerr = 0;
		socklen_t len = sizeof soerr;
		if (connect(fd, ai->ai_addr, ai->ai_addrlen) == 0)
			break;
		if (errno == EINPROGRESS && wait_fd(fd, POLLOUT) &&
		    getsockopt(fd, SOL_SOCKET, SO_ERROR, &soerr, &len) == 0 && soerr == 0)
			break;
		close(fd);
		fd = -1;
	}
	freeaddrinfo(res);
	if (fd < 0)
		say("wget: can't connect to '%s'", url.host);
	return fd;
}

bool send_all(int fd, const std::string &data)
{
	size_t done = 0;
	while (done < data.size()) {
		ssize_t n = send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
		if (n > 0)
			done += n;
		else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
			if (!wait_fd(fd, POLLOUT))
				return false;
		} else
			return false;
	}
	return true;
}

// One read within the time-out: bytes read, 0 at the end, -1 on failure.
ssize_t read_some(int fd, char *buf, size_t size)
{
	for (;;) {
		ssize_t n = read(fd, buf, size);
		if (n >= 0)
			return n;
		if (errno == EINTR)
			continue;
		if (errno != EAGAIN || !wait_fd(fd, POLLIN))
			return -1;
	}
}

std::string lower(std::string s)
{
	for (auto &c : s)
		if (c >= 'A' && c <= 'Z')
			c += 'a' - 'A';
	return s;
}

// The Content-Length of a header block, or -1 when it has none.
long long content_length(const std::string &head)
{
	std::string h = lower(head);
	auto at = h.find("\r\ncontent-length:");
	if (at == std::string::npos)
		return -1;
	return std::strtoll(h.c_str() + at + 17, nullptr, 10);
}

std::string default_name(const Url &url)
{
	std::string path = url.path.substr(0, url.path.find_first_of("?#"));
	std::string name = path.substr(path.rfind('/') + 1);
	return name.empty() ? "index.html" : name;
}

bool write_all(int fd, const char *data, size_t size)
{
	while (size) {
		ssize_t n = write(fd, data, size);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			return false;
		data += n;
		size -= n;
	}
	return true;
}

int fetch(const Url &url, std::string out_name)
{
	int fd = connect_to(url);
	if (fd < 0)
		return NETWORK;
	// HTTP/1.0: the answer ends when the server closes, and is never chunked.
	std::string host = url.host.find(':') != std::string::npos ? "[" + url.host + "]" : url.host;
	if (url.port != "80")
		host += ":" + url.port;
	std::string request = "GET " + url.path + " HTTP/1.0\r\nHost: " + host +
			      "\r\nUser-Agent: wget\r\nAccept: */*\r\nConnection: close\r\n\r\n";
	if (!send_all(fd, request)) {
		say("wget: error sending the request to '%s'", url.host);
		close(fd);
		return NETWORK;
	}

	std::string head;
	size_t body_at;
	char buf[8192];
	while ((body_at = head.find("\r\n\r\n")) == std::string::npos) {
		ssize_t n = head.size() < MAX_HEAD ? read_some(fd, buf, sizeof buf) : -1;
		if (n <= 0) {
			say("wget: no answer from '%s'", url.host);
			close(fd);
			return NETWORK;
		}
		head.append(buf, n);
	}
	std::string body = head.substr(body_at + 4);
	head.resize(body_at + 2);

	int status = 0;
	if (std::sscanf(head.c_str(), "HTTP/%*d.%*d %d", &status) != 1) {
		say("wget: bad answer from '%s'", url.host);
		close(fd);
		return NETWORK;
	}
	if (status < 200 || status > 299) {
		say("wget: server returned error: %s", head.substr(0, head.find("\r\n")));
		close(fd);
		return SERVER;
	}

	if (out_name.empty())
		out_name = default_name(url);
	int out = out_name == "-" ? STDOUT_FILENO
				  : open(out_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
	if (out < 0) {
		say("wget: can't open '%s'", out_name);
		close(fd);
		return USAGE;
	}
	long long want = content_length(head);
	long long got = 0;
	int rc = OK;
	for (;;) {
		if (!body.empty()) {
			if (want >= 0 && got + (long long)body.size() > want)
				body.resize(want - got);
			if (!write_all(out, body.data(), body.size())) {
				say("wget: error writing '%s'", out_name);
				rc = USAGE;
				break;
			}
			got += body.size();
		}
		if (want >= 0 && got >= want)
			break;
		ssize_t n = read_some(fd, buf, sizeof buf);
		if (n == 0 && want < 0)
			break;
		if (n <= 0) {
			say("wget: the answer from '%s' was cut off", url.host);
			rc = NETWORK;
			break;
		}
		body.assign(buf, n);
	}
	close(fd);
	if (out != STDOUT_FILENO) {
		close(out);
		// Half an answer is no answer: nothing of it stays behind.
		if (rc != OK)
			unlink(out_name.c_str());
	}
	return rc;
}

} // namespace

int main(int argc, char **argv)
{
	std::string out_name;
	int i = 1;
	for (; i < argc; i++) {
		std::string a = argv[i];
		if (a == "--") {
			i++;
			break;
		}
		if (a.size() < 2 || a[0] != '-')
			break;
		if (a == "-q") {
			quiet = true;
		} else if (a == "-T" || a == "-O") {
			if (++i >= argc)
				return usage();
			if (a == "-O") {
				out_name = argv[i];
				continue;
			}
			char *end;
			long s = std::strtol(argv[i], &end, 10);
			if (!*argv[i] || *end || s <= 0 || s > 86400) {
				std::fprintf(stderr, "wget: bad time-out '%s'\n", argv[i]);
				return USAGE;
			}
			timeout_ms = (int)s * 1000;
		} else {
			std::fprintf(stderr, "wget: unknown option '%s'\n", argv[i]);
			return usage();
		}
	}
	if (i != argc - 1)
		return usage();
	Url url;
	if (!parse_url(argv[i], url)) {
		std::fprintf(stderr, "wget: bad URL '%s'\n", argv[i]);
		return USAGE;
	}
	return fetch(url, out_name);
}
