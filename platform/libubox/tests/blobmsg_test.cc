// Blob message building, checking, parsing and JSON formatting.
#include <libubox/blobmsg_json.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Owns the blob_buf of one test. The destructor frees it on every way out, including the early
// return a failing ASSERT makes.
struct Buf {
	struct blob_buf b = {};
	Buf() { blob_buf_init(&b, 0); }
	~Buf() { blob_buf_free(&b); }
};

// A negative indent asks for compact text and 0 for the tabbed layout. With list set, attr is
// taken as a container and its members are written inside braces. The formatter hands over a
// malloc'd string, so it is copied and freed here, and a null result becomes "(null)" so that a
// failure shows up as an ordinary text mismatch.
std::string format(struct blob_attr *attr, int indent = -1, bool list = true)
{
	char *s = blobmsg_format_json_indent(attr, list, indent);
	std::string out = s ? s : "(null)";
	std::free(s);
	return out;
}

TEST(Blobmsg, MessageFieldAsTheDaemonsBuildIt)
{
	Buf buf;
	const char text[] = "LTE1 registered";
	// sizeof(text) counts the terminating zero, so 16 bytes go in for 15 characters. A string
	// attribute has to carry its zero, and blobmsg_data_len is expected to give the same 16 back.
	ASSERT_EQ(blobmsg_add_field(&buf.b, BLOBMSG_TYPE_STRING, "message", text, sizeof(text)), 0);

	static const struct blobmsg_policy policy[] = {{"message", BLOBMSG_TYPE_STRING}};
	struct blob_attr *tb[1];
	// The parser wants the list of members, which is the payload of head, not head itself.
	blobmsg_parse(policy, 1, tb, blob_data(buf.b.head), blob_len(buf.b.head));
	ASSERT_NE(tb[0], nullptr);
	EXPECT_STREQ(blobmsg_get_string(tb[0]), text);
	EXPECT_EQ(blobmsg_data_len(tb[0]), sizeof(text));
	EXPECT_STREQ(blobmsg_name(tb[0]), "message");
	EXPECT_EQ(format(buf.b.head), "{\"message\":\"LTE1 registered\"}");
	EXPECT_EQ(format(buf.b.head, 0), "{\n\t\"message\": \"LTE1 registered\"\n}");
}

TEST(Blobmsg, ParseLeavesMismatchedAndAbsentEntriesNull)
{
	Buf buf;
	// The value is an int32 while the policy asks for a string. The entry is then left null, yet
	// the parse as a whole still answers 0.
	blobmsg_add_u32(&buf.b, "message", 7);		// wrong type
	blobmsg_add_string(&buf.b, "name", "lan");
	blobmsg_add_u8(&buf.b, "up", 1);
	blobmsg_add_u64(&buf.b, "bytes", 1ull << 40);
	blobmsg_add_double(&buf.b, "load", 0.25);
	void *t = blobmsg_open_table(&buf.b, "nested");
	blobmsg_add_string(&buf.b, "inner", "x");
	blobmsg_close_table(&buf.b, t);

	// These values index both policy and tb, since tb[i] receives the match for policy[i]. The
	// order must therefore follow the policy rows, with N last as the size.
	enum { MESSAGE, NAME, UP, BYTES, LOAD, NESTED, ABSENT, ANY, N };
	static const struct blobmsg_policy policy[N] = {
		{"message", BLOBMSG_TYPE_STRING}, {"name", BLOBMSG_TYPE_STRING},
		{"up", BLOBMSG_TYPE_BOOL}, {"bytes", BLOBMSG_TYPE_INT64},
		{"load", BLOBMSG_TYPE_DOUBLE}, {"nested", BLOBMSG_TYPE_TABLE},
		{"absent", BLOBMSG_TYPE_STRING}, {"name", BLOBMSG_TYPE_UNSPEC},
	};
	struct blob_attr *tb[N];
	ASSERT_EQ(blobmsg_parse(policy, N, tb, blob_data(buf.b.head), blob_len(buf.b.head)), 0);
	EXPECT_EQ(tb[MESSAGE], nullptr);
	EXPECT_STREQ(blobmsg_get_string(tb[NAME]), "lan");
	EXPECT_TRUE(blobmsg_get_bool(tb[UP]));
	EXPECT_EQ(blobmsg_get_u64(tb[BYTES]), 1ull << 40);
	EXPECT_DOUBLE_EQ(blobmsg_get_double(tb[LOAD]), 0.25);
	// ASSERT rather than EXPECT, because the payload of this entry is read further down.
	ASSERT_NE(tb[NESTED], nullptr);
	EXPECT_EQ(tb[ABSENT], nullptr);
	// Two policy rows may name the same member. Both get the same attribute, and
	// BLOBMSG_TYPE_UNSPEC takes it whatever its type.
	EXPECT_EQ(tb[ANY], tb[NAME]);

	struct blob_attr *inner[1];
	static const struct blobmsg_policy ipol[] = {{"inner", BLOBMSG_TYPE_STRING}};
	// The payload of a table is again a list of attributes, so the same parser reads it one level
	// down.
	blobmsg_parse(ipol, 1, inner, blobmsg_data(tb[NESTED]), blobmsg_data_len(tb[NESTED]));
	EXPECT_STREQ(blobmsg_get_string(inner[0]), "x");
}

TEST(Blobmsg, NestingSurvivesBufferGrowth)
{
	// Enough members to move the buffer several times while containers are open.
	Buf buf;
	// The value returned by the open call is kept across all 300 additions, so it must still
	// identify the array after the buffer has been moved. Containers are closed innermost first.
	void *outer = blobmsg_open_array(&buf.b, "list");
	for (int i = 0; i < 300; i++) {
		// Array elements carry no name, hence the null.
		void *t = blobmsg_open_table(&buf.b, nullptr);
		blobmsg_add_string(&buf.b, "id", std::to_string(i).c_str());
		blobmsg_add_u32(&buf.b, "n", i);
		blobmsg_close_table(&buf.b, t);
	}
	blobmsg_close_array(&buf.b, outer);
	blobmsg_add_string(&buf.b, "after", "end");

	static const struct blobmsg_policy policy[] = {
		{"list", BLOBMSG_TYPE_ARRAY}, {"after", BLOBMSG_TYPE_STRING}};
	struct blob_attr *tb[2];
	blobmsg_parse(policy, 2, tb, blob_data(buf.b.head), blob_len(buf.b.head));
	ASSERT_NE(tb[0], nullptr);
	EXPECT_STREQ(blobmsg_get_string(tb[1]), "end");
	// The check answers the number of elements when all of them have the wanted type, so it also
	// proves that none was lost.
	EXPECT_EQ(blobmsg_check_array(tb[0], BLOBMSG_TYPE_TABLE), 300);
	struct blob_attr *cur;
	size_t rem;
	int i = 0;
	blobmsg_for_each_attr(cur, tb[0], rem) {
		static const struct blobmsg_policy ep[] = {{"n", BLOBMSG_TYPE_INT32}};
		struct blob_attr *e[1];
		blobmsg_parse(ep, 1, e, blobmsg_data(cur), blobmsg_data_len(cur));
		ASSERT_NE(e[0], nullptr);
		// The macro evaluates its arguments once, so i++ advances by one per element. Comparing it
		// with "n" checks the order as well as the values.
		EXPECT_EQ((int)blobmsg_get_u32(e[0]), i++);
	}
	EXPECT_EQ(i, 300);
}

TEST(Blobmsg, MalformedAttributesAreRejected)
{
	Buf buf;
	blobmsg_add_string(&buf.b, "s", "abc");
	struct blob_attr *attr = (struct blob_attr *)blob_data(buf.b.head);
	ASSERT_TRUE(blobmsg_check_attr(attr, true));

	// The attribute is copied with its padding, so the damage below stays out of the buffer, which
	// is used again for the cut case.
	std::vector<char> copy((char *)attr, (char *)attr + blob_pad_len(attr));
	struct blob_attr *bad = (struct blob_attr *)copy.data();
	// A string without its terminating zero.
	((char *)blobmsg_data(bad))[3] = 'x';
	EXPECT_FALSE(blobmsg_check_attr(bad, true));
	static const struct blobmsg_policy policy[] = {{"s", BLOBMSG_TYPE_STRING}};
	struct blob_attr *tb[1];
	// The parser must run the same string check itself. A caller that skips blobmsg_check_attr
	// still gets an error and a null entry.
	EXPECT_LT(blobmsg_parse(policy, 1, tb, copy.data(), copy.size()), 0);
	EXPECT_EQ(tb[0], nullptr);

	// A length beyond the data handed in is never walked into.
	std::vector<char> cut((char *)attr, (char *)attr + 8);
	// Eight bytes cover the attribute header and the padded name "s", but none of the value. The
	// header still states the full length, which no longer fits the size passed in.
	blobmsg_parse(policy, 1, tb, cut.data(), cut.size());
	EXPECT_EQ(tb[0], nullptr);
}

// Messages that are no well-formed table: each is refused as a whole, with
// nothing handed out from it.
struct MalformedCase {
	// Printed with a failing expectation to tell the cases apart.
	const char *what;
	std::vector<uint8_t> bytes;
};

class MalformedMessage : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(MalformedMessage, ParseAnswersMinusOne)
{
	// "a" accepts any type and "b" only an int32, so the cases can fail on the framing, the name
	// or the value of a wanted member.
	static const struct blobmsg_policy policy[] = {{"a", BLOBMSG_TYPE_UNSPEC}, {"b", BLOBMSG_TYPE_INT32}};
	std::vector<uint8_t> data = GetParam().bytes;
	struct blob_attr *tb[2];
	EXPECT_EQ(blobmsg_parse(policy, 2, tb, data.data(), data.size()), -1) << GetParam().what;
	// tb is not initialised here, so the parser itself has to clear it. In the first case a good
	// "a" comes before the broken attribute, and even that one must not be handed out.
	EXPECT_EQ(tb[0], nullptr);
	EXPECT_EQ(tb[1], nullptr);
}

// Attribute header: extended bit, type and length (big-endian), then the name
// header (length, name, zero) padded to 4 bytes.
INSTANTIATE_TEST_SUITE_P(Cases, MalformedMessage, ::testing::Values(
	// "a" = int32 1, well formed, then a second attribute
	MalformedCase{"second attribute cut short",
		{0x85, 0, 0, 0x0c, 0, 1, 'a', 0, 0, 0, 0, 1, 0x85, 0, 0, 0x0c, 0, 1}},
	MalformedCase{"length shorter than a header",
		{0x85, 0, 0, 0x02, 0, 1, 'a', 0}},
	MalformedCase{"no extended header",
		{0x05, 0, 0, 0x08, 0, 0, 0, 1}},
	MalformedCase{"empty name",
		{0x85, 0, 0, 0x0c, 0, 0, 0, 0, 0, 0, 0, 1}},
	MalformedCase{"name longer than the attribute",
		{0x85, 0, 0, 0x0c, 0, 9, 'a', 0, 0, 0, 0, 1}},
	MalformedCase{"int32 without its four bytes",
		{0x85, 0, 0, 0x0a, 0, 1, 'b', 0, 0, 1, 0, 0}},
	MalformedCase{"unknown type before the wanted one",
		{0x8f, 0, 0, 0x08, 0, 1, 'x', 0, 0x85, 0, 0, 0x0c, 0, 1, 'b', 0, 0, 0, 0, 1}},
	MalformedCase{"string without its zero",
		{0x83, 0, 0, 0x0c, 0, 1, 'a', 0, 'x', 'y', 'z', 'w'}}));

// Counterpart to MalformedMessage: a parser that refused everything would pass all of those cases
// but fail here.
TEST(Blobmsg, WellFormedMessageParsesToZero)
{
	const std::vector<uint8_t> data = {0x85, 0, 0, 0x0c, 0, 1, 'b', 0, 0, 0, 0, 7};
	static const struct blobmsg_policy policy[] = {{"b", BLOBMSG_TYPE_INT32}};
	struct blob_attr *tb[1];
	ASSERT_EQ(blobmsg_parse(policy, 1, tb, (void *)data.data(), data.size()), 0);
	ASSERT_NE(tb[0], nullptr);
	EXPECT_EQ(blobmsg_get_u32(tb[0]), 7u);
}

struct JsonCase {
	const char *in;
	const char *compact;
};

class JsonRoundTrip : public ::testing::TestWithParam<JsonCase> {};

// Takes each text through the blob form and back. Blanks disappear, while member order and the
// difference between whole numbers and doubles must survive: 2.0 comes back as 2.0, not 2.
TEST_P(JsonRoundTrip, ParsesAndFormats)
{
	Buf buf;
	ASSERT_TRUE(blobmsg_add_json_from_string(&buf.b, GetParam().in));
	EXPECT_EQ(format(buf.b.head), GetParam().compact);
}

// 4294967296 is one more than 32 bits can hold, so it covers the 64-bit integer form.
INSTANTIATE_TEST_SUITE_P(Cases, JsonRoundTrip, ::testing::Values(
	JsonCase{"{}", "{}"},
	JsonCase{"{\"b\": 1, \"a\": 2}", "{\"b\":1,\"a\":2}"},
	JsonCase{"{\"t\": true, \"f\": false, \"n\": null}", "{\"t\":true,\"f\":false,\"n\":null}"},
	JsonCase{"{\"big\": 4294967296, \"neg\": -5}", "{\"big\":4294967296,\"neg\":-5}"},
	JsonCase{"{\"d\": 0.5}", "{\"d\":0.5}"},
	JsonCase{"{\"d\": 2.0, \"e\": 1e300}", "{\"d\":2.0,\"e\":1e+300}"},
	JsonCase{"{\"s\": \"q\\\"b\\\\n\\n\\t\\u0001/é\"}", "{\"s\":\"q\\\"b\\\\n\\n\\t\\u0001/é\"}"},
	JsonCase{"{\"a\": [[], {}, [1, [2]]]}", "{\"a\":[[],{},[1,[2]]]}"}));

// A string's bytes, and the JSON string the formatter writes for them.
struct BytesCase {
	// Also used as the test name by the lambda below, so it must be unique and consist of letters,
	// digits and underscores.
	const char *what;
	std::string bytes;
	// Without the surrounding quotes, which the test adds.
	std::string json;
};

// GoogleTest finds this by argument lookup. Without it, a failing case would be shown as a dump of
// the struct's memory.
void PrintTo(const BytesCase &c, std::ostream *os)
{
	*os << c.what;
}

class JsonStringBytes : public ::testing::TestWithParam<BytesCase> {};

TEST_P(JsonStringBytes, OnlyWellFormedUtf8StaysAsItIs)
{
	Buf buf;
	// The extra byte is the terminating zero that c_str() guarantees. Adding the field by length
	// puts the bytes in unchanged, valid UTF-8 or not.
	ASSERT_EQ(blobmsg_add_field(&buf.b, BLOBMSG_TYPE_STRING, "s", GetParam().bytes.c_str(),
				    GetParam().bytes.size() + 1), 0);
	EXPECT_EQ(format(buf.b.head), "{\"s\":\"" + GetParam().json + "\"}");
}

// Each byte that is not part of a valid sequence is escaped by itself, and reading resumes at the
// next byte. In "truncated_by_lead" the first byte opens a three-byte sequence but a new lead byte
// follows, so only the first is escaped and the valid pair after it is kept.
INSTANTIATE_TEST_SUITE_P(Cases, JsonStringBytes, ::testing::Values(
	BytesCase{"modem", "Op\xff\xfe\x01\x1b[31m", "Op\\u00ff\\u00fe\\u0001\\u001b[31m"},
	BytesCase{"valid", "\xc3\xa9 \xe7\xb6\xb2 \xf0\x9f\x98\x80 \xf4\x8f\xbf\xbf \xed\x9f\xbf \x7f",
		  "\xc3\xa9 \xe7\xb6\xb2 \xf0\x9f\x98\x80 \xf4\x8f\xbf\xbf \xed\x9f\xbf \x7f"},
	BytesCase{"continuation", "\x80\xbf", "\\u0080\\u00bf"},
	BytesCase{"overlong", "\xc0\xaf \xe0\x80\xaf \xf0\x8f\xbf\xbf",
		  "\\u00c0\\u00af \\u00e0\\u0080\\u00af \\u00f0\\u008f\\u00bf\\u00bf"},
	BytesCase{"surrogate", "\xed\xa0\x80", "\\u00ed\\u00a0\\u0080"},
	BytesCase{"above_10ffff", "\xf4\x90\x80\x80 \xf8", "\\u00f4\\u0090\\u0080\\u0080 \\u00f8"},
	BytesCase{"truncated", "\xe7\xb6\"\xf0\x9f\x98", "\\u00e7\\u00b6\\\"\\u00f0\\u009f\\u0098"},
	BytesCase{"truncated_by_lead", "\xe7\xc3\xa9", "\\u00e7\xc3\xa9"}),
	[](const auto &info) { return std::string(info.param.what); });

TEST(BlobmsgJson, RefusesWhatIsNotOneObject)
{
	for (const char *text : {"", "[1]", "\"s\"", "{\"a\":", "{} {}", "{\"a\": 1} x", "nul"}) {
		// A new buffer for each text, so that whatever a refused one leaves behind cannot affect
		// the next.
		Buf buf;
		EXPECT_FALSE(blobmsg_add_json_from_string(&buf.b, text)) << text;
	}
}

TEST(BlobmsgJson, IndentedLayout)
{
	Buf buf;
	ASSERT_TRUE(blobmsg_add_json_from_string(&buf.b,
		"{\"a\": {\"b\": [1, \"x\"]}, \"e\": {}, \"l\": []}"));
	// Empty containers still get an inner line that holds only its indentation.
	EXPECT_EQ(format(buf.b.head, 0),
		  "{\n\t\"a\": {\n\t\t\"b\": [\n\t\t\t1,\n\t\t\t\"x\"\n\t\t]\n\t},\n"
		  "\t\"e\": {\n\t\t\n\t},\n\t\"l\": [\n\t\t\n\t]\n}");
	// One element, with its name, as `ubus list -v` shows a method.
	struct blob_attr *first = (struct blob_attr *)blob_data(buf.b.head);
	// With list false the attribute is formatted as a single member, so its name is written and no
	// outer braces are added.
	EXPECT_EQ(format(first, -1, false), "\"a\":{\"b\":[1,\"x\"]}");
}

TEST(Blobmsg, PrintfAndStringBuffer)
{
	Buf buf;
	blobmsg_printf(&buf.b, "p", "%s-%d", "x", 42);
	// Reserves room for up to 64 bytes, zero included, and returns a pointer into the buffer.
	// Nothing else may be added before blobmsg_add_string_buffer, as growth could move the buffer
	// and leave s dangling.
	char *s = (char *)blobmsg_alloc_string_buffer(&buf.b, "sb", 64);
	std::strcpy(s, "built in place");
	// Completes the field with the length of the text actually written, not the 64 reserved. The
	// "after" member shows that the next field follows on correctly.
	blobmsg_add_string_buffer(&buf.b);
	blobmsg_add_string(&buf.b, "after", "ok");
	EXPECT_EQ(format(buf.b.head), "{\"p\":\"x-42\",\"sb\":\"built in place\",\"after\":\"ok\"}");
}

} // namespace
