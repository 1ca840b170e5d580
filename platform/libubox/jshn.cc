// jshn: the bridge between JSON text and the shell functions of jshn.sh.
//   jshn -r JSON    prints shell commands that load JSON (an object)
//   jshn -R FILE    the same, reading the text from FILE
//   jshn [-i] -w    prints, as JSON, the document held in the exported
//                   variables that jshn.sh keeps (see there for the layout)
#include <json-c/json.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

// Single quotes keep every character but the quote itself literal.
std::string shell_quote(const char *s)
{
	// A quote cannot be escaped inside single quotes, so each one closes the string, adds an
	// escaped quote and opens it again: it's becomes 'it'\''s'. An empty string gives '', which
	// still counts as an argument.
	std::string out = "'";
	for (; *s; s++) {
		if (*s == '\'')
			out += "'\\''";
		else
			out += *s;
	}
	out += "'";
	return out;
}

// Walks the tree depth first and appends one command per value. Members of a container come
// between its open and close commands, so the order of the commands alone carries the nesting.
void emit(std::string &out, const char *key, json_object *val)
{
	std::string k = shell_quote(key);
	switch (json_object_get_type(val)) {
	case json_type_object: {
		out += "json_add_object " + k + ";\n";
		json_object_object_foreach(val, ck, cv)
			emit(out, ck, cv);
		out += "json_close_object;\n";
		break;
	}
	case json_type_array: {
		out += "json_add_array " + k + ";\n";
		size_t n = json_object_array_length(val);
		// Array elements have no key, so they pass an empty one; it is quoted and keeps the
		// argument positions the same.
		for (size_t i = 0; i < n; i++)
			emit(out, "", json_object_array_get_idx(val, i));
		out += "json_close_array;\n";
		break;
	}
	case json_type_string:
		out += "json_add_string " + k + " " + shell_quote(json_object_get_string(val)) + ";\n";
		break;
	case json_type_int:
		out += "json_add_int " + k + " " + std::to_string((long long)json_object_get_int64(val)) + ";\n";
		break;
	case json_type_double:
		// Uses json-c's own text for the number instead of formatting it here.
		out += "json_add_double " + k + " " + shell_quote(json_object_get_string(val)) + ";\n";
		break;
	case json_type_boolean:
		out += "json_add_boolean " + k + " " + (json_object_get_boolean(val) ? "1" : "0") + ";\n";
		break;
	// json-c represents a JSON null as a null pointer, and json_object_get_type reports this type
	// for it.
	case json_type_null:
		out += "json_add_null " + k + ";\n";
		break;
	}
}

// Parses the whole text as one JSON value; trailing text is an error.
json_object *parse_text(const std::string &text)
{
	json_tokener *tok = json_tokener_new();
	json_object *obj = json_tokener_parse_ex(tok, text.c_str(), (int)text.size());
	// Text that ends in the middle of a value yields no object, so it fails here as well.
	bool ok = obj && json_tokener_get_error(tok) == json_tokener_success;
	if (ok) {
		// The tokener stops after the first complete value. For {"a":1} x that is offset 7;
		// skipping the blank gives 8, which is not the length 9, so the text is rejected.
		size_t off = tok->char_offset;
		while (off < text.size() && std::strchr(" \t\r\n", text[off]))
			off++;
		ok = off == text.size();
	}
	json_tokener_free(tok);
	if (!ok) {
		// json_object_put accepts null, so this covers both a failed parse and a value followed by
		// other text.
		json_object_put(obj);
		return nullptr;
	}
	return obj;
}

int read_json(const std::string &text)
{
	json_object *obj = parse_text(text);
	if (!obj || json_object_get_type(obj) != json_type_object) {
		std::fprintf(stderr, "Failed to parse message data\n");
		json_object_put(obj);
		return 1;
	}
	// The commands are collected first and written in one go, after the parse has succeeded; on
	// bad input stdout stays empty and the shell has nothing to run.
	std::string out = "json_init;\n";
	json_object_object_foreach(obj, k, v)
		emit(out, k, v);
	// k and v belong to obj, but out holds copies of their text, so the tree can be released
	// before the write.
	json_object_put(obj);
	std::fwrite(out.data(), 1, out.size(), stdout);
	return 0;
}

const char *var(const std::string &name)
{
	return std::getenv(name.c_str());
}

// Needed ahead of its definition because build and build_value call each other.
json_object *build(const std::string &c, int depth);

json_object *build_value(const std::string &c, int i, int depth)
{
	// Element 2 of container T1 has its type in T1_2t, its value in T1_2v and, in an object, its
	// key in T1_2k.
	std::string base = c + "_" + std::to_string(i);
	const char *type = var(base + "t");
	const char *value = var(base + "v");
	// A null result stands for JSON null, so an element without a type variable appears as null
	// instead of being dropped.
	if (!type)
		return nullptr;
	if (!value)
		value = "";
	std::string t = type;
	if (t == "string")
		return json_object_new_string(value);
	// Text without leading digits gives 0, and a number out of range is clamped to the nearest
	// 64-bit limit.
	if (t == "int")
		return json_object_new_int64(std::strtoll(value, nullptr, 10));
	if (t == "double")
		return json_object_new_double(std::strtod(value, nullptr));
	// Only "0" and the empty string are false; any other text is true, even the word false.
	if (t == "boolean")
		return json_object_new_boolean(std::strcmp(value, "0") != 0 && *value);
	// For a container the value is not its content but the name prefix of its own variables, which
	// build then reads.
	if (t == "object" || t == "array")
		return build(value, depth + 1);
	return nullptr;	// null
}

json_object *build(const std::string &c, int depth)
{
	// Containers form a tree; a loop would mean damaged variables.
	if (depth > 1000)
		return nullptr;
	const char *t = var(c + "_t");
	const char *n = var(c + "_n");
	// An unset type or one other than "array" makes an object.
	bool array = t && std::strcmp(t, "array") == 0;
	json_object *obj = array ? json_object_new_array() : json_object_new_object();
	// An unset count makes an empty container, and so does text that is not a number. Elements are
	// numbered from 1, hence the inclusive bound below.
	int count = n ? std::atoi(n) : 0;
	for (int i = 1; i <= count; i++) {
		json_object *v = build_value(c, i, depth);
		if (array) {
			// The container takes over the reference to v, so v is not released here.
			json_object_array_add(obj, v);
		} else {
			const char *k = var(c + "_" + std::to_string(i) + "k");
			// A repeated key replaces the earlier value, so the last one wins.
			json_object_object_add(obj, k ? k : "", v);
		}
	}
	return obj;
}

int write_json(bool indent)
{
	const char *root = var("JSON_ROOT");
	// Without a root name the result is an empty object, so the output is still valid JSON.
	json_object *obj = root && *root ? build(root, 0) : json_object_new_object();
	int flags = JSON_C_TO_STRING_NOSLASHESCAPE |
		    (indent ? JSON_C_TO_STRING_PRETTY | JSON_C_TO_STRING_PRETTY_TAB | JSON_C_TO_STRING_SPACED
			    : JSON_C_TO_STRING_SPACED);
	// The text belongs to obj, so it has to be printed before obj is released.
	std::printf("%s\n", json_object_to_json_string_ext(obj, flags));
	json_object_put(obj);
	return 0;
}

void usage(const char *prog)
{
	std::fprintf(stderr, "Usage: %s [-i] -r <message>|-R <file>|-w\n", prog);
}

} // namespace

int main(int argc, char **argv)
{
	bool indent = false;
	int ch;
	// Options act in the order given, and -r, -R and -w return at once. -i therefore has to come
	// before -w; after it, it is not seen.
	while ((ch = getopt(argc, argv, "ir:R:wn")) != -1) {
		switch (ch) {
		case 'i':
			indent = true;
			break;
		// Accepted without effect.
		case 'n':
			break;
		case 'r':
			return read_json(optarg);
		case 'R': {
			FILE *f = std::fopen(optarg, "r");
			if (!f) {
				std::fprintf(stderr, "Error opening %s: %s\n", optarg, std::strerror(errno));
				// Exit code 3 means wrong usage or a file that cannot be opened; 1 is kept for
				// text that is not a JSON object.
				return 3;
			}
			std::string text;
			char buf[4096];
			size_t r;
			while ((r = std::fread(buf, 1, sizeof(buf), f)) > 0)
				text.append(buf, r);
			std::fclose(f);
			return read_json(text);
		}
		case 'w':
			return write_json(indent);
		default:
			usage(argv[0]);
			return 3;
		}
	}
	// Reached when no option asked for any work, for example with -i alone.
	usage(argv[0]);
	return 3;
}
