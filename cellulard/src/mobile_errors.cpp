#include "mobile_errors.h"

#include "at_fields.h"

// Codes and meanings of 3GPP TS 27.007.
const std::array<mobile_error, 36> cme_error_table{{
    {0, "Phone failure"},
    {1, "No connection to phone"},
    {2, "Phone-adaptor link reserved"},
    {3, "Operation not allowed"},
    {4, "Operation not supported"},
    {5, "PH-SIM PIN required"},
    {6, "PH-FSIM PIN required"},
    {7, "PH-FSIM PUK required"},
    {10, "SIM not inserted"},
    {11, "SIM PIN required"},
    {12, "SIM PUK required"},
    {13, "SIM failure"},
    {14, "SIM busy"},
    {15, "SIM wrong"},
    {16, "Incorrect password"},
    {17, "SIM PIN2 required"},
    {18, "SIM PUK2 required"},
    {20, "Memory full"},
    {21, "Invalid index"},
    {22, "Not found"},
    {23, "Memory failure"},
    {24, "Text string too long"},
    {25, "Invalid characters in text string"},
    {26, "Dial string too long"},
    {27, "Invalid characters in dial string"},
    {30, "No network service"},
    {31, "Network timeout"},
    {32, "Network not allowed - emergency calls only"},
    {40, "Network personalization PIN required"},
    {41, "Network personalization PUK required"},
    {42, "Network subset personalization PIN required"},
    {43, "Network subset personalization PUK required"},
    {44, "Service provider personalization PIN required"},
    {45, "Service provider personalization PUK required"},
    {46, "Corporate personalization PIN required"},
    {47, "Corporate personalization PUK required"},
}};

// 300 to 332 and 500 are 3GPP TS 27.005's; 512 and above are the modem
// maker's, worded as the maker words them.
const std::array<mobile_error, 31> cms_error_table{{
    {300, "ME failure"},
    {301, "SMS ME reserved"},
    {302, "Operation not allowed"},
    {303, "Operation not supported"},
    {304, "Invalid PDU mode"},
    {305, "Invalid text mode"},
    {310, "SIM not inserted"},
    {311, "SIM pin necessary"},
    {312, "PH SIM pin necessary"},
    {313, "SIM failure"},
    {314, "SIM busy"},
    {315, "SIM wrong"},
    {316, "SIM PUK required"},
    {317, "SIM PIN2 required"},
    {318, "SIM PUK2 required"},
    {320, "Memory failure"},
    {321, "Invalid memory index"},
    {322, "Memory full"},
    {330, "SMSC address unknown"},
    {331, "No network"},
    {332, "Network timeout"},
    {500, "Unknown"},
    {512, "SIM not ready"},
    {513, "Message length exceeds"},
    {514, "Invalid request parameters"},
    {515, "ME storage failure"},
    {517, "Invalid service mode"},
    {528, "More message to send state error"},
    {529, "MO SMS is not allow"},
    {530, "GPRS is suspended"},
    {531, "ME storage full"},
}};

namespace {

template <std::size_t N>
const char *lookup(const std::array<mobile_error, N> &table, int32_t code)
{
    for (const mobile_error &row : table)
        if (row.code == code)
            return row.text;
    return "";
}

// "+CME ERROR: 10" carries its code after the first colon. A verbose modem
// sends a text there instead, which reads as code 0.
int32_t error_code(std::string_view line)
{
    auto value = field_after_colon(line);
    return value ? read_number(*value) : 0;
}

} // namespace

const char *cme_error_text(int32_t code)
{
    return lookup(cme_error_table, code);
}

const char *cms_error_text(int32_t code)
{
    return lookup(cms_error_table, code);
}

void handle_cme_error(modem_status &m, std::string_view line)
{
    m.sim_status = cme_error_text(error_code(line));
}

void handle_cms_error(modem_status &m, std::string_view line)
{
    m.sim_status = cms_error_text(error_code(line));
}
