// JSON text <-> blob messages. Object members keep their document order
// both ways.
#include <libubox/blobmsg_json.h>

#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

void add_indent(std::string &s, int depth)
{
	s.append(depth, '\t');
}

// Length of the well-formed UTF-8 sequence at the start of text, 0 when
// none starts there (a stray continuation byte, an overlong form, a UTF-16
// surrogate, a code point above U+10FFFF, a sequence cut short).
size_t utf8_sequence_length(std::string_view text)
{
	const auto byte = [&](size_t i) { return (unsigned char)text[i]; };
	const unsigned char lead = byte(0);
	if (lead < 0x80)
		return 1;
	size_t length;
	unsigned char low = 0x80, high = 0xbf;
	if (lead >= 0xc2 && lead <= 0xdf)
		length = 2;
	else if (lead >= 0xe0 && lead <= 0xef)
		length = 3;
	else if (lead >= 0xf0 && lead <= 0xf4)
		length = 4;
	else
		return 0;
	// These leads' second byte has a narrower range: the full one would take
	// in overlong forms (E0, F0), surrogates (ED) or too high code points (F4).
	if (lead == 0xe0)
		low = 0xa0;
	else if (lead == 0xed)
		high = 0x9f;
	else if (lead == 0xf0)
		low = 0x90;
	else if (lead == 0xf4)
		high = 0x8f;
	if (text.size() < length || byte(1) < low || byte(1) > high)
		return 0;
	for (size_t i = 2; i < length; i++)
		if ((byte(i) & 0xc0) != 0x80)
			return 0;
	return length;
}

// JSON between programs is UTF-8, and a string's bytes need not be: a byte
// that is not part of a well-formed sequence is written as the escape of
// the character with its value (the byte read as Latin-1).
void format_string(std::string &s, const char *str, size_t len)
{
	const std::string_view text(str, strnlen(str, len));
	s += '"';
	for (size_t i = 0; i < text.size(); i++) {
		unsigned char c = (unsigned char)text[i];
		if (c >= 0x80) {
			size_t length = utf8_sequence_length(text.substr(i));
			if (length) {
				s += text.substr(i, length);
				i += length - 1;
				continue;
			}
		}
		switch (c) {
		case '"': s += "\\\""; break;
		case '\\': s += "\\\\"; break;
		case '\n': s += "\\n"; break;
		case '\t': s += "\\t"; break;
		case '\r': s += "\\r"; break;
		case '\b': s += "\\b"; break;
		case '\f': s += "\\f"; break;
		default:
			if (c < 0x20 || c >= 0x80) {
				char buf[8];
				std::snprintf(buf, sizeof(buf), "\\u%04x", c);
				s += buf;
			} else {
				s += (char)c;
			}
		}
	}
	s += '"';
}

void format_list(std::string &s, const struct blob_attr *attr_data, size_t len,
		 bool array, int indent, int depth);

// The shortest text that reads back as the same double; a whole number keeps
// a ".0" so that it reads back as a double, not as an integer.
void format_double(std::string &s, double d)
{
	// 24 bytes hold the longest shortest form ("-2.2250738585072014e-308").
	char buf[32];
	auto [end, ec] = std::to_chars(buf, buf + sizeof(buf), d);
	std::string_view text(buf, ec == std::errc() ? static_cast<size_t>(end - buf) : 0);
	s += text;
	if (std::isfinite(d) && text.find_first_of(".e") == std::string_view::npos)
		s += ".0";
}

void format_value(std::string &s, const struct blob_attr *attr, int indent, int depth)
{
	char buf[64];
	const void *data = blobmsg_data(attr);
	size_t len = blobmsg_data_len(attr);
	switch (blob_id(attr)) {
	case BLOBMSG_TYPE_UNSPEC:
		s += "null";
		break;
	case BLOBMSG_TYPE_BOOL:
		s += *(const uint8_t *)data ? "true" : "false";
		break;
	case BLOBMSG_TYPE_INT16:
		std::snprintf(buf, sizeof(buf), "%d", (int)(int16_t)blobmsg_get_u16((struct blob_attr *)attr));
		s += buf;
		break;
	case BLOBMSG_TYPE_INT32:
		std::snprintf(buf, sizeof(buf), "%" PRId32, (int32_t)blobmsg_get_u32((struct blob_attr *)attr));
		s += buf;
		break;
	case BLOBMSG_TYPE_INT64:
		std::snprintf(buf, sizeof(buf), "%" PRId64, (int64_t)blobmsg_get_u64((struct blob_attr *)attr));
		s += buf;
		break;
	case BLOBMSG_TYPE_DOUBLE:
		format_double(s, blobmsg_get_double((struct blob_attr *)attr));
		break;
	case BLOBMSG_TYPE_STRING:
		format_string(s, (const char *)data, len);
		break;
	case BLOBMSG_TYPE_ARRAY:
		format_list(s, (const struct blob_attr *)data, len, true, indent, depth);
		break;
	case BLOBMSG_TYPE_TABLE:
		format_list(s, (const struct blob_attr *)data, len, false, indent, depth);
		break;
	default:
		s += "null";
	}
}

void format_element(std::string &s, const struct blob_attr *attr, bool with_name,
		    int indent, int depth)
{
	if (with_name && blob_is_extended(attr)) {
		const char *name = blobmsg_name(attr);
		format_string(s, name, std::strlen(name));
		s += indent >= 0 ? ": " : ":";
	}
	format_value(s, attr, indent, depth);
}

void format_list(std::string &s, const struct blob_attr *attr_data, size_t len,
		 bool array, int indent, int depth)
{
	const struct blob_attr *pos;
	size_t rem = len;
	bool first = true;

	s += array ? '[' : '{';
	__blob_for_each_attr(pos, attr_data, rem) {
		if (!first)
			s += ',';
		first = false;
		if (indent >= 0) {
			s += '\n';
			add_indent(s, depth + 1);
		}
		format_element(s, pos, !array, indent, depth + 1);
	}
	if (indent >= 0) {
		if (first) {
			s += '\n';
			add_indent(s, depth + 1);
		}
		s += '\n';
		add_indent(s, depth);
	}
	s += array ? ']' : '}';
}

} // namespace

extern "C" {

bool blobmsg_add_json_element(struct blob_buf *b, const char *name, json_object *obj)
{
	bool ret = true;
	void *c;

	switch (json_object_get_type(obj)) {
	case json_type_object:
		c = blobmsg_open_table(b, name);
		ret = blobmsg_add_object(b, obj);
		blobmsg_close_table(b, c);
		break;
	case json_type_array: {
		c = blobmsg_open_array(b, name);
		size_t n = json_object_array_length(obj);
		for (size_t i = 0; i < n && ret; i++)
			ret = blobmsg_add_json_element(b, nullptr, json_object_array_get_idx(obj, i));
		blobmsg_close_array(b, c);
		break;
	}
	case json_type_string:
		ret = blobmsg_add_field(b, BLOBMSG_TYPE_STRING, name, json_object_get_string(obj),
					json_object_get_string_len(obj) + 1) == 0;
		break;
	case json_type_boolean:
		ret = blobmsg_add_u8(b, name, json_object_get_boolean(obj)) == 0;
		break;
	case json_type_int: {
		int64_t v = json_object_get_int64(obj);
		if (v >= INT32_MIN && v <= INT32_MAX)
			ret = blobmsg_add_u32(b, name, (uint32_t)(int32_t)v) == 0;
		else
			ret = blobmsg_add_u64(b, name, (uint64_t)v) == 0;
		break;
	}
	case json_type_double:
		ret = blobmsg_add_double(b, name, json_object_get_double(obj)) == 0;
		break;
	case json_type_null:
		ret = blobmsg_add_field(b, BLOBMSG_TYPE_UNSPEC, name, nullptr, 0) == 0;
		break;
	default:
		return false;
	}
	return ret;
}

bool blobmsg_add_object(struct blob_buf *b, json_object *obj)
{
	json_object_object_foreach(obj, key, val) {
		if (!blobmsg_add_json_element(b, key, val))
			return false;
	}
	return true;
}

// The whole text must be one JSON object; trailing garbage is an error.
bool blobmsg_add_json_from_string(struct blob_buf *b, const char *str)
{
	if (!str)
		return false;
	json_tokener *tok = json_tokener_new();
	if (!tok)
		return false;
	int len = (int)std::strlen(str);
	json_object *obj = json_tokener_parse_ex(tok, str, len);
	bool ok = obj && json_tokener_get_error(tok) == json_tokener_success;
	if (ok) {
		size_t off = tok->char_offset;
		while (off < (size_t)len && std::strchr(" \t\r\n", str[off]))
			off++;
		ok = off == (size_t)len;
	}
	json_tokener_free(tok);
	if (ok && json_object_get_type(obj) == json_type_object)
		ok = blobmsg_add_object(b, obj);
	else
		ok = false;
	json_object_put(obj);
	return ok;
}

bool blobmsg_add_json_from_file(struct blob_buf *b, const char *file)
{
	FILE *f = std::fopen(file, "r");
	if (!f)
		return false;
	std::string text;
	char buf[4096];
	size_t n;
	while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0)
		text.append(buf, n);
	std::fclose(f);
	return blobmsg_add_json_from_string(b, text.c_str());
}

char *blobmsg_format_json_indent(struct blob_attr *attr, bool list, int indent)
{
	if (!attr)
		return nullptr;
	std::string s;
	if (list) {
		bool array = blob_is_extended(attr) && blobmsg_type(attr) == BLOBMSG_TYPE_ARRAY;
		format_list(s, (const struct blob_attr *)blobmsg_data(attr), blobmsg_data_len(attr),
			    array, indent, indent >= 0 ? indent : 0);
	} else {
		format_element(s, attr, true, indent, indent >= 0 ? indent : 0);
	}
	return strdup(s.c_str());
}

} // extern "C"
