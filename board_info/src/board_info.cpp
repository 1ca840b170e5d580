// board_info: publishes the board's factory data once, as five lines on
// standard output and as /var/vamo_board_info.json for the status page.
// It takes no arguments, reports nothing and always ends with status 0: at
// boot there is nobody to tell, and the status page copes with empty values.

#include "factory_data.h"

#include <cstdio>
#include <json-c/json.h>

namespace {

constexpr const char *partition_path = "/dev/mtd2";
constexpr const char *info_path = "/var/vamo_board_info.json";

std::string hex(const board_info::Mac &mac)
{
	return board_info::bytes_to_hex(mac.data(), mac.size());
}

} // namespace

int main()
{
	using namespace board_info;

	const Partition data = read_partition(partition_path);
	// Without the whole base address no address can be told: all three
	// stay empty, which the status page shows as unknown.
	std::string internal_text, lan_text, wan_text;
	if (const auto base = base_mac(data)) {
		const Mac lan = mac_lan(*base);
		internal_text = hex(*base);
		lan_text = hex(lan);
		wan_text = hex(mac_wan(lan));
	}
	const std::string serial = text_field(data, serial_offset, version_offset);
	const std::string version = text_field(data, version_offset, block_size);

	std::printf("%s\n%s\n%s\n%s\n%s", internal_text.c_str(), lan_text.c_str(), wan_text.c_str(),
		    serial.c_str(), version.c_str());
	std::fflush(stdout);

	// The members stand in the order the status page has always read them.
	json_object *info = json_object_new_object();
	json_object_object_add(info, "mac_internal", json_object_new_string(internal_text.c_str()));
	json_object_object_add(info, "serial_number", json_object_new_string(serial.c_str()));
	json_object_object_add(info, "mac_wan", json_object_new_string(wan_text.c_str()));
	json_object_object_add(info, "board_version", json_object_new_string(version.c_str()));
	json_object_object_add(info, "mac_lan", json_object_new_string(lan_text.c_str()));
	write_text_file(info_path, json_object_to_json_string_ext(info, JSON_C_TO_STRING_SPACED));
	json_object_put(info);
	return 0;
}
