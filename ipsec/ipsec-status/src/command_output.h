// Gathering a command's standard output into a fixed buffer.
#pragma once

#include <cstdio>
#include <span>

// A read takes at most 127 characters (fgets stops after a line end or when
// the chunk is full) and adds a terminating zero.
constexpr std::size_t chunk_size = 128;

// Reads `in` to its end, chunk by chunk, and appends each chunk to `out` as
// far as it has room: `out` holds at most out.size() - 1 characters and its
// terminating zero; what does not fit is read and dropped, so the command is
// never left blocked on a full pipe. Returns the gathered length.
std::size_t gather_output(std::FILE *in, std::span<char> out);
