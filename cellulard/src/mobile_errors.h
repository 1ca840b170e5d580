// Texts of the mobile error result codes (+CME ERROR, +CMS ERROR).
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "modem_status.h"

struct mobile_error {
    int32_t code;
    const char *text;
};

extern const std::array<mobile_error, 36> cme_error_table;
extern const std::array<mobile_error, 31> cms_error_table;

// The table's text for code, "" when the table has no row for it.
const char *cme_error_text(int32_t code);
const char *cms_error_text(int32_t code);

// Put the text of the line's error code into the record's sim_status.
void handle_cme_error(modem_status &m, std::string_view line);
void handle_cms_error(modem_status &m, std::string_view line);
