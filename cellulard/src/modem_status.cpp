#include "modem_status.h"

#include <unistd.h>
#include <utility>

std::array<modem_status, modem_slots> modem_table;

void detect_modems()
{
    for (std::size_t slot = 0; slot < modem_ports.size(); ++slot) {
        // Existence only: the port is opened by the first poll cycle.
        if (access(modem_ports[slot].port, F_OK) != 0)
            continue;
        modem_status &m = modem_table[slot];
        m.port = modem_ports[slot].port;
        m.device = modem_ports[slot].device;
        m.fd = -1;
        m.present = true;
    }
}

void forget_readings(modem_status &m)
{
    modem_status fresh;
    fresh.port = std::move(m.port);
    fresh.device = std::move(m.device);
    fresh.present = m.present;
    m = std::move(fresh);
}

const registration_state &registration_for(int32_t code)
{
    for (const registration_state &s : registration_states)
        if (s.code == code)
            return s;
    return registration_error;
}
