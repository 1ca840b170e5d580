// libFuzzer target: any answer a modem could send, dispatched to any of the
// daemon's commands, then serialised as the status text.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "at_exchange.h"
#include "status_commands.h"
#include "status_json.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // The handlers log every line they read.
    if (!freopen("/dev/null", "w", stdout))
        return 0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    constexpr std::size_t choices = status_commands.size() + port_setup_commands.size();
    std::size_t pick = data[0] % choices;
    const status_command &c =
        pick < status_commands.size() ? status_commands[pick] : port_setup_commands[pick - status_commands.size()];
    std::string_view answer(reinterpret_cast<const char *>(data + 1), size - 1);

    modem_status m;
    m.present = true;
    m.device = "LTE1";
    m.port = "/dev/ttyUSB3";
    (void)has_final_result(answer, at_ok);
    parse_at_reply(m, answer, c.prefix, c.handler);
    modem_status table[] = {m};
    std::string text = build_status_json(table);
    if (text.size() < 4)
        __builtin_trap();
    return 0;
}
