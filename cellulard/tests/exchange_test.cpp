// The AT exchange against a real pseudo-terminal, the way a USB serial port
// behaves: what is written, how the answer is collected, how it ends.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <pty.h>
#include <string>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "at_exchange.h"
#include "status_commands.h"

namespace {

using clock_type = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Every line a command's handler received.
std::vector<std::string> seen;

void record_line(modem_status &, std::string_view line)
{
    seen.emplace_back(line);
}

// A modem's end of a pty, with the record's end opened as the daemon opens it.
class PtyModem : public testing::Test {
protected:
    void SetUp() override
    {
        int slave = -1;
        char name[64];
        ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
        slave_keep = slave;  // keeps the line settings while the record's end comes and goes
        m.port = name;
        m.fd = open(name, O_RDWR | O_NONBLOCK | O_EXCL | O_NOCTTY);
        ASSERT_GE(m.fd, 0);
    }
    void TearDown() override
    {
        if (writer.joinable())
            writer.join();
        if (m.fd >= 0)
            close(m.fd);
        close(slave_keep);
        if (master >= 0)
            close(master);
    }
    // Raw line settings: every byte arrives as sent, carriage returns included.
    void raw()
    {
        termios t{};
        tcgetattr(slave_keep, &t);
        cfmakeraw(&t);
        tcsetattr(slave_keep, TCSANOW, &t);
    }
    void answer(std::vector<std::pair<std::chrono::milliseconds, std::string>> pieces)
    {
        writer = std::thread([this, pieces] {
            for (const auto &[delay, text] : pieces) {
                std::this_thread::sleep_for(delay);
                if (write(master, text.data(), text.size()) < 0)
                    return;
            }
        });
    }
    // What the daemon wrote. The pty hands written bytes to the other side
    // from a kernel worker, so on a busy machine they may not be readable the
    // moment the write returned: wait for them a little.
    std::string sent()
    {
        char buf[256];
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 2000) <= 0)
            return {};
        int flags = fcntl(master, F_GETFL);
        fcntl(master, F_SETFL, flags | O_NONBLOCK);
        ssize_t n = read(master, buf, sizeof buf);
        fcntl(master, F_SETFL, flags);
        return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
    }
    struct result {
        int code;
        double seconds;
        std::string log;
    };
    result exchange(const char *command, int timeout_ms, const char *prefix, at_line_handler handler)
    {
        testing::internal::CaptureStdout();
        auto start = clock_type::now();
        int code = send_at_command(m, command, "OK", timeout_ms, prefix, handler);
        double seconds = std::chrono::duration<double>(clock_type::now() - start).count();
        fflush(stdout);
        return {code, seconds, testing::internal::GetCapturedStdout()};
    }

    // After an exchange that dropped input: the next command's answer is its
    // own alone, and it is not ended by a final result of what was dropped.
    void expect_next_answer_alone(const char *prefix, const std::string &line)
    {
        if (writer.joinable())
            writer.join();
        seen.clear();
        answer({{200ms, "\r\n+CSQ: 21,99\r\n\r\nOK\r\n"}});
        auto next = exchange("AT+CSQ", 1500, prefix, record_line);
        EXPECT_EQ(next.code, at_answered);
        EXPECT_EQ(seen, std::vector<std::string>{line}) << next.log;
    }

    int master = -1;
    int slave_keep = -1;
    modem_status m;
    std::thread writer;
};

TEST_F(PtyModem, WritesCommandWithLineEnd)
{
    raw();
    answer({{50ms, "\r\nOK\r\n"}});
    auto r = exchange("AT+CSQ", 1500, "+CSQ: ", handle_csq);
    EXPECT_EQ(r.code, at_answered);
    EXPECT_EQ(sent(), "AT+CSQ\r\n");
    EXPECT_EQ(r.log.substr(0, 9), ">>AT+CSQ\n");
}

TEST_F(PtyModem, CollectsAnswerAcrossReads)
{
    // Default line settings: a read gives one line, carriage returns become line feeds.
    answer({{50ms, "\r\n+CSQ: 21,99"}, {200ms, "\r\n"}, {200ms, "\r\nOK\r\n"}});
    auto r = exchange("AT+CSQ", 1500, "+CSQ: ", handle_csq);
    EXPECT_EQ(r.code, at_answered);
    EXPECT_EQ(m.rssi, -71);
    EXPECT_EQ(r.log, ">>AT+CSQ\nRSSI: -71\n");
}

TEST_F(PtyModem, CarriageReturnsPassedOnStayInValues)
{
    raw();
    answer({{50ms, "\r\n+CPIN: READY\r\n"}, {100ms, "\r\nOK\r\n"}});
    auto r = exchange("AT+CPIN?", 5000, "+CPIN: ", handle_cpin);
    EXPECT_EQ(r.code, at_answered);
    EXPECT_EQ(m.sim_status, " READY\r");
}

TEST_F(PtyModem, SilenceEndsWithTheBudget)
{
    m.sim_status = "earlier";
    auto r = exchange("AT+CPIN?", 1500, "+CPIN: ", handle_cpin);
    EXPECT_EQ(r.code, at_timed_out);
    EXPECT_GE(r.seconds, 1.45);
    EXPECT_LT(r.seconds, 2.5);
    EXPECT_EQ(r.log, ">>AT+CPIN?\n<< \n< time out >\n");
    EXPECT_EQ(m.sim_status, "earlier");
}

TEST_F(PtyModem, OneBudgetForAllWaits)
{
    // A line every 300 ms never ends the answer; the waits must not each
    // start a fresh budget.
    std::vector<std::pair<std::chrono::milliseconds, std::string>> drip;
    for (int i = 0; i < 10; ++i)
        drip.push_back({300ms, "+CSQ: 1,1\n"});
    answer(drip);
    auto r = exchange("AT+CSQ", 1500, "+CSQ: ", handle_csq);
    EXPECT_EQ(r.code, at_timed_out);
    EXPECT_LT(r.seconds, 2.2);
    EXPECT_EQ(m.rssi, 0);  // the partial answer is not dispatched
    EXPECT_EQ(r.log.substr(0, 22), ">>AT+CSQ\n<< +CSQ: 1,1\n") << r.log;
    close(master);  // ends the writer early
    master = -1;
}

TEST_F(PtyModem, FullBufferEndsAtOnceAndDropsTheRest)
{
    raw();
    std::string flood(150, 'x');
    answer({{50ms, flood + "\r\nOK\r\n"}});
    auto r = exchange("AT+CSQ", 5000, "+CSQ: ", handle_csq);
    writer.join();
    EXPECT_EQ(r.code, at_timed_out);
    EXPECT_LT(r.seconds, 1.0);
    EXPECT_EQ(r.log, ">>AT+CSQ\n<< " + std::string(99, 'x') + "\n< reply too long >\n");
    // What did not fit is gone.
    expect_next_answer_alone("+CSQ: ", "+CSQ: 21,99\r");
}

TEST_F(PtyModem, WaitingInputBeyondTheBufferIsDroppedBeforeTheCommand)
{
    // Unsolicited registration reports that queued up while no command ran,
    // more of them than an answer can hold.
    std::string reports;
    for (int i = 0; i < 3; ++i)
        reports += "\r\n+CREG: 1,\"1A2B\",\"01C3D05\",7\r\n";
    reports += "\r\n+CREG: 5\r\n";
    ASSERT_GT(reports.size(), 99u);
    ASSERT_EQ(write(master, reports.data(), reports.size()), static_cast<ssize_t>(reports.size()));
    pollfd waiting{m.fd, POLLIN, 0};
    ASSERT_EQ(poll(&waiting, 1, 2000), 1);
    answer({{100ms, "\r\n+CPIN: READY\r\n\r\nOK\r\n"}});
    seen.clear();
    auto r = exchange("AT+CPIN?", 5000, "", record_line);
    // The reports are dropped and the command reads its own answer.
    EXPECT_EQ(r.code, at_answered);
    EXPECT_LT(r.seconds, 1.0);
    EXPECT_EQ(seen, std::vector<std::string>{"+CPIN: READY"}) << r.log;
    EXPECT_NE(r.log.find("< reply too long >\n>>AT+CPIN?\n"), std::string::npos) << r.log;
    // Nothing of either is left for the next command.
    expect_next_answer_alone("", "+CSQ: 21,99");
}

// A registration report as the modem sends it unasked after AT+CREG=2, and
// the answer to AT+CREG? in that setting.
const std::string creg_report = "\r\n+CREG: 1,\"1A2B\",\"01C3D05\",7\r\n";
const std::string creg_answer = "\r\n+CREG: 2,1,\"1A2B\",\"01C3D05\",7\r\n";
const std::string creg_reports = creg_report + creg_report + creg_report;
// The lines that the handler receives of them.
const std::string report_line = "+CREG: 1,\"1A2B\",\"01C3D05\",7";
const std::string answer_line = "+CREG: 2,1,\"1A2B\",\"01C3D05\",7";

TEST_F(PtyModem, WaitingReportsLeaveTheAnswerItsRoom)
{
    // Reports that queued up before the command, fewer bytes than a buffer
    // holds but too many to leave room for the answer beside them.
    ASSERT_LT(creg_reports.size(), 99u);
    ASSERT_GT(creg_reports.size() + creg_answer.size() + 6, 99u);
    ASSERT_EQ(write(master, creg_reports.data(), creg_reports.size()), static_cast<ssize_t>(creg_reports.size()));
    pollfd waiting{m.fd, POLLIN, 0};
    ASSERT_EQ(poll(&waiting, 1, 2000), 1);
    answer({{100ms, creg_answer + "\r\nOK\r\n"}});
    seen.clear();
    auto r = exchange("AT+CREG?", 1500, "+CREG: ", record_line);
    EXPECT_EQ(r.code, at_answered) << r.log;
    // The reports are dispatched with the answer, ahead of it.
    EXPECT_EQ(seen, (std::vector<std::string>{report_line, report_line, report_line, answer_line}));
}

TEST_F(PtyModem, ReportsInsideAnOverlongAnswerLeaveItsWholeLines)
{
    // The reports come after the answer's line, before its final result,
    // and push that out of the buffer.
    ASSERT_GT(creg_answer.size() + creg_reports.size(), 99u);
    answer({{50ms, creg_answer + creg_reports + "\r\nOK\r\n"}});
    m.registration = "earlier";
    seen.clear();
    auto r = exchange("AT+CREG?", 1500, "+CREG: ", [](modem_status &m, std::string_view line) {
        seen.emplace_back(line);
        handle_creg(m, line);
    });
    EXPECT_EQ(r.code, at_timed_out);
    EXPECT_NE(r.log.find("< reply too long >\n"), std::string::npos) << r.log;
    EXPECT_EQ(m.registration, "registered home") << r.log;
    EXPECT_EQ(m.registration_code, 1);
    // The line cut off by the buffer's end reached no handler.
    EXPECT_EQ(seen, (std::vector<std::string>{answer_line, report_line, report_line}));
    // The rest is dropped.
    expect_next_answer_alone("", "+CSQ: 21,99");
}

TEST_F(PtyModem, VanishedModemEndsAtOnceAndClosesThePort)
{
    close(master);
    master = -1;
    auto r = exchange("AT+CSQ", 5000, "+CSQ: ", handle_csq);
    EXPECT_EQ(r.code, at_port_failed);
    EXPECT_LT(r.seconds, 1.0);
    EXPECT_EQ(m.fd, -1);
    EXPECT_NE(r.log.find("< read error >\n"), std::string::npos) << r.log;
}

TEST_F(PtyModem, InterruptedWaitEndsWithSelectError)
{
    // A signal that the loop handles (SIGTERM, say) interrupts the wait.
    struct sigaction interrupt {};
    interrupt.sa_handler = [](int) {};
    struct sigaction before {};
    ASSERT_EQ(sigaction(SIGUSR1, &interrupt, &before), 0);
    // Sent until the exchange has returned, so a busy machine cannot let the
    // one signal land before the wait has begun.
    pthread_t self = pthread_self();
    std::atomic<bool> returned = false;
    writer = std::thread([self, &returned] {
        while (!returned) {
            std::this_thread::sleep_for(100ms);
            pthread_kill(self, SIGUSR1);
        }
    });
    m.sim_status = "earlier";
    auto r = exchange("AT+CPIN?", 5000, "+CPIN: ", handle_cpin);
    returned = true;
    writer.join();
    sigaction(SIGUSR1, &before, nullptr);
    EXPECT_EQ(r.code, at_port_failed);
    EXPECT_LT(r.seconds, 1.0);
    EXPECT_EQ(r.log, ">>AT+CPIN?\n< select error >\n");
    EXPECT_EQ(m.sim_status, "earlier");
    EXPECT_GE(m.fd, 0);  // the port stays open for the next command
}

TEST_F(PtyModem, EarlierInputStartsTheAnswer)
{
    const char unsolicited[] = "\r\n+CREG: 2,5\r\n";
    ASSERT_EQ(write(master, unsolicited, sizeof unsolicited - 1), static_cast<ssize_t>(sizeof unsolicited - 1));
    answer({{100ms, "\r\nOK\r\n"}});
    auto r = exchange("AT+CREG?", 1500, "+CREG: ", handle_creg);
    EXPECT_EQ(r.code, at_answered);
    EXPECT_EQ(m.registration_code, 5);
    EXPECT_EQ(m.roaming, "true");
}

TEST_F(PtyModem, ExpectedTextInsideValueEndsEarly)
{
    raw();
    answer({{50ms, "\r\n+COPS: 0,0,\"BOOK Net\",7\r\n"}, {300ms, "\r\nOK\r\n"}});
    auto r = exchange("AT+COPS?", 5000, "+COPS: ", handle_cops);
    EXPECT_EQ(r.code, at_answered);
    EXPECT_EQ(m.plmn_description, "\"BOOK Net\"");
    // The final OK reaches the next command as the start of its answer, but
    // does not end it: the next command waits for its own answer.
    writer.join();
    answer({{300ms, "\r\n+CSQ: 21,99\r\n\r\nOK\r\n"}});
    auto next = exchange("AT+CSQ", 1500, "+CSQ: ", handle_csq);
    EXPECT_EQ(next.code, at_answered);
    EXPECT_EQ(m.rssi, -71);
}

TEST_F(PtyModem, LateFinalResultOfAnEarlierCommandDoesNotEndTheNext)
{
    // The answer to a command whose budget ran out arrives before the next
    // command is written.
    const char late[] = "\r\nOK\r\n\r\n+CSQ: 5,99\r\n";
    ASSERT_EQ(write(master, late, sizeof late - 1), static_cast<ssize_t>(sizeof late - 1));
    answer({{200ms, "\r\n+CREG: 2,1\r\n\r\nOK\r\n"}});
    seen.clear();
    auto r = exchange("AT+CREG?", 1500, "", record_line);
    EXPECT_EQ(r.code, at_answered);
    EXPECT_GT(r.seconds, 0.15);
    // Dispatched with it, as the start of its answer.
    EXPECT_EQ(seen, (std::vector<std::string>{"+CSQ: 5,99", "+CREG: 2,1"}));
}

TEST_F(PtyModem, ErrorResultEndsAndSetsSimStatus)
{
    answer({{50ms, "\r\n+CME ERROR: 10\r\n"}});
    auto r = exchange("AT+CPIN?", 5000, "+CPIN: ", handle_cpin);
    EXPECT_EQ(r.code, at_answered);
    EXPECT_LT(r.seconds, 1.0);
    EXPECT_EQ(m.sim_status, "SIM not inserted");
}

} // namespace
