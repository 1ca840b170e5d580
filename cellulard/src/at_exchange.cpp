#include "at_exchange.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <string>
#include <unistd.h>

#include "mobile_errors.h"

namespace {

// Lines shorter than this (a lone carriage return, "OK" without one) carry nothing.
constexpr std::size_t min_line_length = 3;

constexpr std::string_view final_results[] = {"+CME ERROR:", "+CMS ERROR:", "ERROR"};

int64_t now_ns()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec;
}

void log_partial(const char *answer, const char *reason)
{
    printf("<< %s\n", answer);
    printf("%s\n", reason);
}

// Reads what the port holds right now into reply (up to capacity): the
// input that reached the port before the command. An empty port, its end
// or an error stop the taking; the exchange's own reads report the latter.
std::size_t take_pending(int fd, char *reply, std::size_t capacity)
{
    std::size_t count = 0;
    while (count < capacity) {
        std::size_t room = capacity - count;
        if (room > at_read_max)
            room = at_read_max;
        ssize_t got = read(fd, reply + count, room);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        count += static_cast<std::size_t>(got);
    }
    return count;
}

// Reads and drops whatever input is pending, until the port is empty or the
// deadline passes, so that the next command does not start inside the
// remainder of an answer that did not fit.
void drop_pending(int fd, int64_t deadline)
{
    char scrap[at_read_max];
    while (now_ns() < deadline) {
        ssize_t got = read(fd, scrap, sizeof scrap);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return;
    }
}

} // namespace

bool has_final_result(std::string_view answer, std::string_view expected)
{
    if (answer.find(expected) != std::string_view::npos)
        return true;
    for (std::string_view code : final_results)
        if (answer.find(code) != std::string_view::npos)
            return true;
    return false;
}

int send_at_command(modem_status &m, const char *command, const char *expected, int timeout_ms,
                    const char *prefix, at_line_handler handler)
{
    const int64_t deadline = now_ns() + int64_t{timeout_ms} * 1000000;

    char command_line[at_command_size];
    int length = snprintf(command_line, sizeof command_line, "%s\r\n", command);
    if (length < 0)
        length = 0;
    if (static_cast<std::size_t>(length) >= sizeof command_line)
        length = sizeof command_line - 1;

    char expected_text[at_expected_size];
    snprintf(expected_text, sizeof expected_text, "%s", expected);

    // Input that was already waiting (unsolicited codes, the tail of an
    // earlier answer) is dispatched with this answer, ahead of it, but it is
    // taken before the command goes out and never ends the exchange: a final
    // result that belongs to an earlier command would otherwise end this one
    // before its own answer came, and every later command would read the
    // answer of the one before it. It is kept apart from the answer, so that
    // reports that queued up while no command ran never take the room that
    // the answer needs. More waiting input than a buffer holds is no
    // command's answer: it is logged and dropped.
    char waiting[at_reply_size] = {};
    const std::size_t capacity = sizeof waiting - 1;
    std::size_t waiting_count = take_pending(m.fd, waiting, capacity);
    if (waiting_count == capacity) {
        log_partial(waiting, "< reply too long >");
        drop_pending(m.fd, deadline);
        waiting_count = 0;
    }
    // The answer is a text: a zero byte from the modem ends it.
    const std::string_view before(waiting, strnlen(waiting, waiting_count));
    char reply[at_reply_size] = {};
    std::size_t count = 0;
    const auto collected = [&] {
        return std::string(before) + std::string(reply, strnlen(reply, count));
    };

    // A command that does not reach the modem earns no answer; the budget
    // then ends the exchange, so the write's result needs no check.
    if (write(m.fd, command_line, static_cast<std::size_t>(length)) < 0) {
    }
    printf(">>%s\n", command);

    for (;;) {
        int64_t left = deadline - now_ns();
        if (left <= 0) {
            log_partial(collected().c_str(), "< time out >");
            return at_timed_out;
        }
        timespec wait{static_cast<time_t>(left / 1000000000), static_cast<long>(left % 1000000000)};
        pollfd port{m.fd, POLLIN, 0};
        int ready = ppoll(&port, 1, &wait, nullptr);
        if (ready < 0 || (ready > 0 && (port.revents & POLLNVAL))) {
            printf("< select error >\n");
            return at_port_failed;
        }
        if (ready == 0) {
            log_partial(collected().c_str(), "< time out >");
            return at_timed_out;
        }

        std::size_t room = capacity - count;
        if (room > at_read_max)
            room = at_read_max;
        ssize_t got = read(m.fd, reply + count, room);
        if (got < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (got <= 0) {
            // The modem went away (end of input or an error such as EIO after
            // a USB disconnect). The descriptor would stay readable and spin
            // the loop until the budget ends, so give the port up now; the
            // next cycle opens it again.
            log_partial(collected().c_str(), "< read error >");
            close(m.fd);
            m.fd = -1;
            return at_port_failed;
        }
        count += static_cast<std::size_t>(got);

        if (has_final_result(std::string_view(reply, strnlen(reply, count)), expected_text)) {
            parse_at_reply(m, collected(), prefix, handler);
            return at_answered;
        }
        if (count == capacity) {
            // Full without a final result: more reading would overrun the
            // buffer, and waiting while input stays pending would spin. What
            // is pending now is the rest of this answer; dropping it lets
            // the next command start with its own. The lines read whole are
            // the modem's all the same (reports that came in the middle of
            // the answer can push its end out), so they are dispatched; a
            // line cut off by the buffer's end is not.
            const std::string text = collected();
            log_partial(text.c_str(), "< reply too long >");
            drop_pending(m.fd, deadline);
            const std::size_t whole = text.rfind('\n');
            if (whole != std::string::npos)
                parse_at_reply(m, std::string_view(text).substr(0, whole + 1), prefix, handler);
            return at_timed_out;
        }
    }
}

void parse_at_reply(modem_status &m, std::string_view answer, const char *prefix,
                    at_line_handler handler)
{
    const std::string copy(answer);
    const std::string_view text(copy);
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        if (line.size() < min_line_length)
            continue;
        if (line.find(prefix) != std::string_view::npos)
            handler(m, line);
        else if (line.find("CME ERROR: ") != std::string_view::npos)
            handle_cme_error(m, line);
        else if (line.find("CMS ERROR: ") != std::string_view::npos)
            handle_cms_error(m, line);
    }
}
