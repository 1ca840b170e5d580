// The store's own view of a package: what the parser builds, the writer
// prints, pending changes edit and the C interface mirrors.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <uci.h>

namespace uci {

// A failure with the platform's return code; `detail` adds the where and why
// (for a parse error: "(invalid command) at line 3, byte 1").
class Error : public std::runtime_error {
public:
    Error(int code, std::string detail = {});
    int code() const { return code_; }
    const std::string &detail() const { return detail_; }

private:
    int code_;
    std::string detail_;
};

// The platform's text for a return code ("Entry not found", ...).
const char *error_text(int code);

struct Option {
    std::string name;
    bool is_list = false;
    std::string value;               // when !is_list
    std::vector<std::string> items;  // when is_list
};

struct Section {
    std::string name;
    std::string type;
    bool anonymous = false;
    std::vector<Option> options;

    Option *find(std::string_view option);
    const Option *find(std::string_view option) const;
};

struct Package {
    std::string name;
    std::vector<Section> sections;
    // Sections ever created in this package, deleted ones included: the next
    // unnamed section is numbered n_section + 1.
    unsigned n_section = 0;

    Section *find(std::string_view section);
    const Section *find(std::string_view section) const;
    size_t index_of(std::string_view section) const;  // npos when absent
    // Appends a section; an empty name makes it unnamed and names it.
    Section &add_section(std::string type, std::string name);
};

// djb hash: start 5381, hash = hash * 33 + byte, over the bytes as unsigned.
uint32_t djb_hash(std::string_view bytes);
// "cfg" + position (from 1) as at least two hex digits + low 16 bits of the
// type's djb hash as four hex digits: "cfg03dc81" for the third, a "zone".
std::string anonymous_name(unsigned position, std::string_view type);

// What a name may hold.
bool valid_name(std::string_view s);     // section and option: [A-Za-z0-9_]+
bool valid_type(std::string_view s);     // section type: [A-Za-z0-9_-]+
bool valid_package(std::string_view s);  // package: [A-Za-z0-9_-]+

// Single-quoted as the writer and the shell read it: ' becomes '\''.
std::string quote(std::string_view value);

// --- reading and writing the file format ---------------------------------

// Parses a package file. With `multi`, each "package NAME" line starts a new
// package (import); otherwise everything goes to one package called `name`.
// Throws Error(UCI_ERR_PARSE) with the line and byte of the fault.
std::vector<Package> parse(std::string_view text, const std::string &name, bool multi = false);
Package parse_package(std::string_view text, const std::string &name);

struct WriteOptions {
    bool package_line = false;  // "package NAME" first (export)
    bool name_unnamed = false;  // give unnamed sections their names
};
std::string write(const Package &p, WriteOptions opts = {});

// Splits text into statements of words the way the file format does:
// quotes, backslash escapes, comments and line continuations; a quoted word
// may span lines. Used for files, pending changes and batch input.
class Lexer {
public:
    explicit Lexer(std::string_view text) : text_(text) {}
    // False at the end. `line`/`byte` are where the statement's words start.
    bool next(std::vector<std::string> &words, std::vector<std::pair<int, int>> &where);
    int line() const { return line_; }

private:
    [[noreturn]] void fail(const char *why, int line, int byte) const;
    std::string_view text_;
    size_t pos_ = 0;
    int line_ = 1;
    size_t line_start_ = 0;
};

// --- pending changes ------------------------------------------------------

enum class Cmd { Change, Remove, Add, ListAdd, ListDel, Rename, Reorder };

struct Change {
    Cmd cmd = Cmd::Change;
    std::string section;
    std::string option;  // empty: the change is about the section
    std::string value;
    bool has_value = false;
};

// One line of a delta file: "pkg.sec.opt='value'", "-pkg.sec", "+pkg.sec='type'",
// "|pkg.sec.opt='v'" (list add), "~pkg.sec.opt='v'" (list delete),
// "@pkg.sec='new'" (rename), "^pkg.sec='2'" (reorder).
std::string format_change(const std::string &package, const Change &c);
// Parses delta text; lines of other packages and malformed lines are skipped.
std::vector<Change> parse_changes(std::string_view text, const std::string &package);
// Applies a change; throws Error when it cannot (missing entry, bad name).
void apply(Package &p, const Change &c);

}  // namespace uci
