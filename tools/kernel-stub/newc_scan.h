// Walks a cpio "newc" archive in memory: how many members it holds before
// "TRAILER!!!", and whether that trailer was reached.
#pragma once

#include <stdint.h>

struct newc_summary {
  uint32_t members;   // members before the trailer (or before the first bad header)
  bool trailer;       // "TRAILER!!!" was found with every header before it valid
};

newc_summary newc_scan(const uint8_t* archive, uint32_t size);
