// Section mapping as the LED manager maps its modem sections.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <uci.h>
#include <ucimap.h>

namespace fs = std::filesystem;

namespace {

struct uci_modem {
    ucimap_section_data map;
    uci_modem *next;  // stands in for the manager's list link
    const char *id;
    const char *modem_id;
    const char *network_led;
    const char *signal_led;
};

// The callbacks reach this through the map's priv pointer, so it has to live until ucimap_cleanup
// has made its last free call. The events are copies of the names, while added holds pointers to
// the mapped records themselves.
struct Seen {
    std::vector<std::string> events;
    std::vector<uci_modem *> added;
};

ucimap_section_data *modem_alloc(uci_map *map, uci_sectionmap *, uci_section *s) {
    static_cast<Seen *>(map->priv)->events.push_back(std::string("alloc ") + s->e.name);
    // Zeroed memory matters: an option that is absent or too long is never stored, and the test
    // expects its field to read as null.
    auto *m = static_cast<uci_modem *>(std::calloc(1, sizeof(uci_modem)));
    // The mapping works with the embedded section data, so the address of that member is returned
    // and not the record as such.
    return m ? &m->map : nullptr;
}

int modem_init(uci_map *map, void *section, uci_section *s) {
    auto *m = static_cast<uci_modem *>(section);
    static_cast<Seen *>(map->priv)->events.push_back(std::string("init ") + s->e.name);
    // Runs before the options are mapped, so a valid id option replaces this preset. The pointer
    // is borrowed from the package and ends with it, which is why the presets are compared before
    // uci_unload.
    m->id = s->e.name;
    return 0;
}

int modem_add(uci_map *map, void *section) {
    auto *m = static_cast<uci_modem *>(section);
    auto *seen = static_cast<Seen *>(map->priv);
    // No uci_section is passed at this stage, so the name comes from the section data. The options
    // have been mapped by now, and the record can be used as it is.
    seen->events.push_back(std::string("add ") + m->map.section_name);
    seen->added.push_back(m);
    return 0;
}

int modem_free(uci_map *map, void *section) {
    // Cleanup runs after the package was unloaded in the test, so section_name has to outlast the
    // package. The callback only records the call and releases nothing itself.
    static_cast<Seen *>(map->priv)->events.push_back(std::string("free ") +
                                                      static_cast<uci_modem *>(section)->map.section_name);
    return 0;
}

// The option name is taken from the field name, so renaming a field changes which option is read.
// maxlen is the longest length still taken; a longer value is dropped as a whole, not cut.
uci_optmap modem_options[] = {
    {UCIMAP_OPTION(uci_modem, id), .type = UCIMAP_STRING, .data = {.s = {.maxlen = 32}}},
    {UCIMAP_OPTION(uci_modem, modem_id), .type = UCIMAP_STRING, .data = {.s = {.maxlen = 64}}},
    {UCIMAP_OPTION(uci_modem, network_led), .type = UCIMAP_STRING, .data = {.s = {.maxlen = 64}}},
    {UCIMAP_OPTION(uci_modem, signal_led), .type = UCIMAP_STRING, .data = {.s = {.maxlen = 64}}},
};

// Only sections of this type are mapped. A section goes through alloc, init and its options, then
// add; free is called at cleanup.
uci_sectionmap modem_smap = {
    UCIMAP_SECTION(uci_modem, map),
    .type = "modem",
    .alloc = modem_alloc,
    .init = modem_init,
    .add = modem_add,
    .free = modem_free,
    .options = modem_options,
    .n_options = std::size(modem_options),
};

uci_sectionmap *led_smaps[] = {&modem_smap};

class UciMap : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/uci-map-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        ctx = uci_alloc_context();
        uci_set_confdir(ctx, dir.c_str());
        uci_set_savedir(ctx, (dir / "save").c_str());
    }
    void TearDown() override {
        uci_free_context(ctx);
        fs::remove_all(dir);
    }
    // Replaces the file and loads it. The package stays loaded in the context, so a second load of
    // this name needs uci_unload first or it ends in a duplicate error. The result is null when
    // loading fails.
    uci_package *load(const std::string &text) {
        std::ofstream(dir / "cellular_led") << text;
        uci_package *p = nullptr;
        EXPECT_EQ(uci_load(ctx, "cellular_led", &p), UCI_OK);
        return p;
    }

    fs::path dir;
    uci_context *ctx = nullptr;
};

TEST_F(UciMap, MapsModemSectionsWithTheirLengthLimits) {
    // The lengths sit on both sides of the limits in modem_options: 64 and 32 are the last ones
    // taken, 65 and 33 the first ones ignored.
    const std::string s64(64, 'a'), s65(65, 'b'), s32(32, 'c'), s33(33, 'd');
    uci_package *p = load(
        "config modem\n"
        "    option modem_id 'LTE1'\n"
        "    option network_led '/sys/devices/platform/leds/leds/lh-62:amber:net1'\n"
        "    option signal_led '/sys/devices/platform/leds/leds/lh-62:amber:sig1'\n"
        "\n"
        "config other\n"
        "    option modem_id 'ignored'\n"
        "\n"
        "config modem 'second'\n"
        "    option modem_id '" + s65 + "'\n"
        "    option network_led '" + s64 + "'\n"
        "    option id '" + s33 + "'\n"
        "    option unknown 'x'\n"
        "\n"
        "config modem\n"
        "    option id '" + s32 + "'\n"
        "    option modem_id '" + s64 + "'\n");
    ASSERT_NE(p, nullptr);

    Seen seen;
    uci_map map = {.sections = led_smaps, .n_sections = 1, .priv = &seen};
    ASSERT_EQ(ucimap_init(&map), 0);
    // The section of type other is skipped but still counts for the generated names: the modem
    // sections are numbers 1, 3 and 4, so the last one is cfg0403f7.
    ASSERT_EQ(ucimap_parse(&map, p), 0);
    // Every section is set up before the first one is added, both in file order.
    EXPECT_EQ(seen.events, (std::vector<std::string>{
                               "alloc cfg0103f7", "init cfg0103f7", "alloc second", "init second",
                               "alloc cfg0403f7", "init cfg0403f7", "add cfg0103f7", "add second",
                               "add cfg0403f7"}));
    ASSERT_EQ(seen.added.size(), 3u);
    // `id` is preset to the section name, which a 33-character id leaves alone.
    EXPECT_STREQ(seen.added[0]->id, "cfg0103f7");
    EXPECT_STREQ(seen.added[1]->id, "second");

    // The mapped values outlive the package they came from.
    ASSERT_EQ(uci_unload(ctx, p), UCI_OK);

    uci_modem *m1 = seen.added[0];
    EXPECT_STREQ(m1->modem_id, "LTE1");
    EXPECT_STREQ(m1->network_led, "/sys/devices/platform/leds/leds/lh-62:amber:net1");
    EXPECT_STREQ(m1->signal_led, "/sys/devices/platform/leds/leds/lh-62:amber:sig1");

    uci_modem *m2 = seen.added[1];
    EXPECT_EQ(m2->modem_id, nullptr);              // 65 characters: ignored
    EXPECT_EQ(std::string(m2->network_led), s64);  // 64: taken
    EXPECT_EQ(m2->signal_led, nullptr);
    EXPECT_STREQ(m2->map.section_name, "second");

    uci_modem *m3 = seen.added[2];
    EXPECT_EQ(std::string(m3->id), s32);
    EXPECT_EQ(std::string(m3->modem_id), s64);

    // Drops the events of the parse, so that the comparison below sees the free calls alone.
    seen.events.clear();
    ucimap_cleanup(&map);
    EXPECT_EQ(seen.events, (std::vector<std::string>{"free cfg0103f7", "free second", "free cfg0403f7"}));
}

// Used without an alloc callback, so the mapping creates these records itself. The test expects
// fields without an accepted value to be 0, false or null.
struct typed {
    ucimap_section_data map;
    int number;
    bool flag;
    ucimap_list *words;
    ucimap_list *auto_words;
    int custom;
};

int parse_twice(void *, uci_optmap *, union ucimap_data *data, const char *s) {
    char *end;
    long v = std::strtol(s, &end, 10);
    // The whole text has to be a number: for "x" the conversion stops at the first character, and
    // the value is refused. The field is written only after this check, so a refusal leaves it
    // untouched.
    if (*end)
        return -1;
    data->i = int(v * 2);
    return 0;
}

// The number is read in base 16 and has to lie between 1 and 100. The list types combine flags,
// and in C++ that gives an integer, which ucimap_type turns back into the enum.
uci_optmap typed_options[] = {
    {UCIMAP_OPTION(typed, number), .type = UCIMAP_INT, .data = {.i = {.base = 16, .min = 1, .max = 100}}},
    {UCIMAP_OPTION(typed, flag), .type = UCIMAP_BOOL},
    {UCIMAP_OPTION(typed, words), .type = ucimap_type(UCIMAP_LIST | UCIMAP_STRING)},
    {UCIMAP_OPTION(typed, auto_words), .type = ucimap_type(UCIMAP_LIST | UCIMAP_STRING | UCIMAP_LIST_AUTO)},
};

TEST_F(UciMap, IntegersBooleansAndLists) {
    uci_sectionmap smap = {
        UCIMAP_SECTION(typed, map),
        .type = "t",
        .options = typed_options,
        .n_options = std::size(typed_options),
    };
    uci_sectionmap *smaps[] = {&smap};
    uci_package *p = load(
        "config t a\n\toption number '0x10'\n\toption flag 'enabled'\n\tlist words 'x y'\n\tlist words 'z'\n"
        "\toption auto_words 'p  q r'\n"
        "config t b\n\toption number '500'\n\toption flag 'maybe'\n\toption words 'one'\n"
        "config t c\n\toption number '12abc'\n\toption flag 'off'\n");
    uci_map map = {.sections = smaps, .n_sections = 1};
    ucimap_init(&map);
    ucimap_parse(&map, p);
    // With no add callback to collect them, the records are found by walking the map's list, which
    // is circular and ends when it is back at its head. The cast relies on the list link being the
    // first member of the section data.
    std::vector<typed *> rec;
    for (uci_list *l = map.sdata.next; l != &map.sdata; l = l->next)
        rec.push_back(static_cast<typed *>(ucimap_section_ptr(reinterpret_cast<ucimap_section_data *>(l))));
    ASSERT_EQ(rec.size(), 3u);
    EXPECT_EQ(rec[0]->number, 16);
    EXPECT_TRUE(rec[0]->flag);
    ASSERT_NE(rec[0]->words, nullptr);
    // Items of a list option are kept whole, so 'x y' is one word here and not two.
    ASSERT_EQ(rec[0]->words->n_items, 2);
    EXPECT_STREQ(rec[0]->words->item[0].s, "x y");
    EXPECT_STREQ(rec[0]->words->item[1].s, "z");
    // With UCIMAP_LIST_AUTO a plain string is split at blanks. The two blanks after p count as one
    // separator, so there are three items and no empty one.
    ASSERT_EQ(rec[0]->auto_words->n_items, 3);
    EXPECT_STREQ(rec[0]->auto_words->item[2].s, "r");

    // In base 16 the text '500' is 1280, well above the maximum of 100.
    EXPECT_EQ(rec[1]->number, 0);  // out of range: not taken
    EXPECT_FALSE(rec[1]->flag);    // not an on/off word
    // Without the automatic split a plain option still fills a list field, as a list with a single
    // item.
    ASSERT_EQ(rec[1]->words->n_items, 1);
    EXPECT_STREQ(rec[1]->words->item[0].s, "one");

    // All characters of '12abc' are hex digits, so in base 16 it stands for 76476, and the maximum
    // of 100 keeps it out.
    EXPECT_EQ(rec[2]->number, 0);  // not a number
    EXPECT_FALSE(rec[2]->flag);
    EXPECT_EQ(rec[2]->words, nullptr);
    // The records in rec end here, and the same map is initialised again below. That is why rec is
    // cleared before it is filled a second time.
    ucimap_cleanup(&map);

    // A custom parser stores what it makes of the text through its data
    // pointer, which is the field; a value it refuses leaves the field alone.
    uci_optmap custom_options[] = {
        {UCIMAP_OPTION(typed, custom), .type = UCIMAP_CUSTOM, .parse = parse_twice},
    };
    // The macro has set the name to "custom". Replacing it makes the mapping read the option
    // number but store into the field custom, so the two can be told apart.
    custom_options[0].name = "number";
    smap.options = custom_options;
    smap.n_options = 1;
    std::ofstream(dir / "cellular_led") << "config t a\n\toption number '21'\nconfig t b\n\toption number 'x'\n";
    // The file may change while the old package is loaded, but that package has to be unloaded
    // before the name can be loaded again.
    uci_unload(ctx, p);
    ASSERT_EQ(uci_load(ctx, "cellular_led", &p), UCI_OK);
    ucimap_init(&map);
    ucimap_parse(&map, p);
    rec.clear();
    for (uci_list *l = map.sdata.next; l != &map.sdata; l = l->next)
        rec.push_back(static_cast<typed *>(ucimap_section_ptr(reinterpret_cast<ucimap_section_data *>(l))));
    // A refused value costs only its field: section b is still mapped, with custom left at 0. In
    // section a, 21 is doubled to 42.
    ASSERT_EQ(rec.size(), 2u);
    EXPECT_EQ(rec[0]->custom, 42);
    EXPECT_EQ(rec[0]->number, 0);  // only the field the table names
    EXPECT_EQ(rec[1]->custom, 0);
    ucimap_cleanup(&map);
}

}  // namespace
