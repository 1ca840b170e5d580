#include "command_output.h"

#include <cstring>

std::size_t gather_output(std::FILE *in, std::span<char> out)
{
	char chunk[chunk_size];
	std::memset(chunk, 0, sizeof chunk);
	std::memset(out.data(), 0, out.size());
	if (out.empty())
		return 0;

	const std::size_t capacity = out.size() - 1;
	std::size_t used = 0;	// invariant: used <= capacity, out[used] == 0
	while (std::fgets(chunk, sizeof chunk, in)) {
		// A chunk ends at its first zero: a NUL in the output cuts it, as it
		// would cut the reply's string anyway.
		std::size_t len = std::strlen(chunk);
		std::size_t room = capacity - used;
		if (len > room)
			len = room;
		std::memcpy(out.data() + used, chunk, len);
		used += len;
	}
	out[used] = '\0';
	return used;
}
