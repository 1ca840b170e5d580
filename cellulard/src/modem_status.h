// The daemon's view of its modems: one status record per modem slot.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

// What the last finished poll cycle learnt about one modem. Every text holds
// the exact piece of the reply line it came from (leading blank, quotes and a
// carriage return included); a field keeps its value until a later reply
// replaces it.
struct modem_status {
    std::string imei;               // whole AT+GSN line that looked like an IMEI
    std::string net_type;           // first field of "+QNWINFO: "
    int32_t rssi = 0;               // dBm, 2 * first "+CSQ: " field - 113
    std::string registration;       // text of registration_code
    int32_t registration_code = 0;  // registration state of "+CREG: "
    std::string plmn_code;          // second field of "+QNWINFO: "
    std::string band;               // third field of "+QNWINFO: "
    std::string plmn_description;   // third field of "+COPS: ", "" without one
    std::string roaming;            // "true" / "false", "" before any answer
    std::string data_connectivity;  // "connected" / "disconnected"
    std::string sim_status;         // "+CPIN: " value or the last mobile error text
    int fd = -1;                    // open AT port, -1 while closed
    std::string port;               // AT port path, set by detection
    std::string device;             // modem name, set by detection
    bool present = false;           // the AT port existed at start
};

// Four slots; the board fills only the first two.
constexpr std::size_t modem_slots = 4;
extern std::array<modem_status, modem_slots> modem_table;

// Where each of the board's modems has its AT port, by slot.
struct modem_port {
    const char *port;
    const char *device;
};
constexpr std::array<modem_port, 2> modem_ports{{
    {"/dev/ttyUSB3", "LTE1"},
    {"/dev/ttyUSB7", "LTE2"},
}};

// Fills the slots whose AT port exists now; run once, at start.
void detect_modems();

// Back to the values before the first cycle, but for the modem's identity
// (slot, port, name): what the readings said no longer holds once the
// modem's port is gone.
void forget_readings(modem_status &m);

// The +CREG registration states with the texts the record shows for them.
struct registration_state {
    int32_t code;
    const char *registration;
    const char *roaming;
};
constexpr std::array<registration_state, 6> registration_states{{
    {0, "not registered", "false"},
    {1, "registered home", "false"},
    {2, "searching", "false"},
    {3, "denied", "false"},
    {4, "unknown", "false"},
    {5, "registered roaming", "true"},
}};
constexpr registration_state registration_error{-1, "error", "false"};

const registration_state &registration_for(int32_t code);
