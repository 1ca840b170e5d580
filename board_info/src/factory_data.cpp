#include "factory_data.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace board_info {

Partition read_partition(const char *path)
{
	Partition data{std::make_unique<Block>(), 0}; // value-initialised: all zero
	int fd = open(path, O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		return data;
	// A flash device hands the block over in one read; a short read from
	// anything else is continued until the block is full or the data ends.
	Block &block = *data.block;
	while (data.length < block.size()) {
		ssize_t n = read(fd, block.data() + data.length, block.size() - data.length);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			break;
		data.length += static_cast<std::size_t>(n);
	}
	close(fd);
	return data;
}

std::string bytes_to_hex(const std::uint8_t *bytes, std::size_t count)
{
	static constexpr char digits[] = "0123456789ABCDEF";
	std::string hex;
	hex.reserve(2 * count);
	for (std::size_t i = 0; i < count; ++i) {
		hex += digits[bytes[i] >> 4];
		hex += digits[bytes[i] & 0x0f];
	}
	return hex;
}

void write_text_file(const char *path, const char *text)
{
	std::FILE *f = std::fopen(path, "w");
	if (!f)
		return;
	if (text)
		std::fwrite(text, 1, std::strlen(text), f);
	std::fclose(f);
}

std::string text_field(const Partition &data, std::size_t begin, std::size_t end)
{
	const std::size_t read_end = std::min(end, data.length);
	if (read_end <= begin)
		return {};
	auto first = data.block->begin() + static_cast<std::ptrdiff_t>(begin);
	auto last = data.block->begin() + static_cast<std::ptrdiff_t>(read_end);
	auto nul = std::find(first, last, 0);
	if (nul == last && read_end < end)
		return {};
	return std::string(first, nul);
}

std::optional<Mac> base_mac(const Partition &data)
{
	if (data.length < mac_offset + mac_size)
		return std::nullopt;
	Mac mac;
	std::copy_n(data.block->begin() + mac_offset, mac_size, mac.begin());
	return mac;
}

Mac mac_lan(const Mac &base)
{
	Mac lan = base;
	lan[5] = static_cast<std::uint8_t>(lan[5] + 1);
	return lan;
}

Mac mac_wan(const Mac &lan)
{
	std::uint32_t low = (std::uint32_t{lan[3]} << 16) | (std::uint32_t{lan[4]} << 8) | lan[5];
	low = (low + 1) & 0xffffff;
	Mac wan = lan;
	wan[3] = static_cast<std::uint8_t>(low >> 16);
	wan[4] = static_cast<std::uint8_t>(low >> 8);
	wan[5] = static_cast<std::uint8_t>(low);
	return wan;
}

} // namespace board_info
