// The `uci` command: reads and changes packages, keeping changes pending in
// the save directory until they are committed.
#include <getopt.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "store.h"

namespace {

using uci::Change;
using uci::Cmd;
using uci::Error;

// Returned when there is no command, the command is unknown or an option is bad. A command that
// was understood but failed gives 1, so scripts can tell the two cases apart.
constexpr int exit_usage = 255;

const char usage_text[] =
    "Usage: uci [<options>] <command> [<arguments>]\n"
    "\n"
    "Commands:\n"
    "\tbatch\n"
    "\texport     [<config>]\n"
    "\timport     [<config>]\n"
    "\tchanges    [<config>]\n"
    "\tcommit     [<config>]\n"
    "\tadd        <config> <section-type>\n"
    "\tadd_list   <config>.<section>.<option>=<string>\n"
    "\tdel_list   <config>.<section>.<option>=<string>\n"
    "\tshow       [<config>[.<section>[.<option>]]]\n"
    "\tget        <config>.<section>[.<option>]\n"
    "\tset        <config>.<section>[.<option>]=<value>\n"
    "\tdelete     <config>.<section>[.<option>]\n"
    "\trename     <config>.<section>[.<option>]=<name>\n"
    "\trevert     <config>[.<section>[.<option>]]\n"
    "\treorder    <config>.<section>=<position>\n"
    "\n"
    "Options:\n"
    "\t-c <path>  set the search path for config files (default: /etc/config)\n"
    "\t-d <str>   set the delimiter for list values in uci get\n"
    "\t-f <file>  use <file> as input instead of stdin\n"
    "\t-m         when importing, merge data into an existing package\n"
    "\t-n         name unnamed sections on export (default)\n"
    "\t-N         don't name unnamed sections\n"
    "\t-p <path>  add a search path for config change files\n"
    "\t-P <path>  keep config change files in <path> (default: /tmp/.uci)\n"
    "\t-q         quiet mode (don't print error messages)\n"
    "\t-s         force strict mode (stop on parser errors, default)\n"
    "\t-S         disable strict mode\n"
    "\t-X         do not use extended syntax on 'show'\n"
    "\n";

// pkg[.section[.option]][=value], section possibly "@type[N]".
struct Ref {
    std::string pkg, sec, opt, value;
    // The flags separate "not given" from "given but empty": "net.lan.proto=" has has_value set
    // and an empty value, while "net.lan.proto" has has_value unset. For set, the first means
    // removal and the second is an error.
    bool has_sec = false, has_opt = false, has_value = false;
};

// Only the syntax is checked here; whether the section exists is left to resolve. Package and
// option names are validated at once, but the section is kept as typed because it may be a
// position such as "@rule[0]".
Ref parse_ref(const std::string &arg) {
    Ref r;
    std::string lhs = arg;
    // Splitting at the first '=' before looking for dots lets the value hold either character:
    // "net.lan.opts=a=b.c" gives the value "a=b.c" and the three names net, lan and opts.
    if (size_t eq = arg.find('='); eq != std::string::npos) {
        lhs = arg.substr(0, eq);
        r.value = arg.substr(eq + 1);
        r.has_value = true;
    }
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t dot = lhs.find('.', start);
        // At the last part dot is npos, and the huge count that results makes substr take
        // everything up to the end.
        parts.push_back(lhs.substr(start, dot - start));
        if (dot == std::string::npos)
            break;
        start = dot + 1;
    }
    if (parts.size() > 3)
        throw Error(UCI_ERR_INVAL);
    // Rejects an empty argument, "net..proto" and "net.lan.". This also guarantees that a section
    // which was given has a first character, which later tests for '@' look at.
    for (const auto &p : parts)
        if (p.empty())
            throw Error(UCI_ERR_INVAL);
    r.pkg = parts[0];
    if (!uci::valid_package(r.pkg))
        throw Error(UCI_ERR_INVAL);
    if (parts.size() > 1) {
        r.sec = parts[1];
        r.has_sec = true;
    }
    if (parts.size() > 2) {
        r.opt = parts[2];
        r.has_opt = true;
        if (!uci::valid_name(r.opt))
            throw Error(UCI_ERR_INVAL);
    }
    return r;
}

// "@type[N]" (N from 0, or negative from the end; "@[N]" counts every
// section) or a plain name; returns the section's real name.
std::optional<std::string> resolve(const uci::Package &p, const std::string &sec) {
    // A plain name must be valid as well as present: a badly formed one throws, while a
    // well-formed one that is not in the package gives nullopt. The set command depends on that
    // difference to create new sections.
    if (sec[0] != '@') {
        if (!uci::valid_name(sec))
            throw Error(UCI_ERR_INVAL);
        if (p.find(sec))
            return sec;
        return std::nullopt;
    }
    size_t open = sec.find('[');
    if (open == std::string::npos || sec.back() != ']')
        throw Error(UCI_ERR_INVAL);
    // For "@rule[-1]" open is 5, so type is "rule" and num is "-1". For "@[2]" open is 1 and type
    // comes out empty, which matches every section below.
    std::string type = sec.substr(1, open - 1);
    std::string num = sec.substr(open + 1, sec.size() - open - 2);
    if (!type.empty() && !uci::valid_type(type))
        throw Error(UCI_ERR_INVAL);
    char *end = nullptr;
    long n = std::strtol(num.c_str(), &end, 10);
    // The whole text between the brackets has to be a number: "[]" and "[1x]" are invalid, not
    // position 0 or 1. A number too large for long is clamped by strtol and then fails the range
    // test.
    if (num.empty() || *end)
        throw Error(UCI_ERR_INVAL);
    std::vector<const uci::Section *> match;
    for (const auto &s : p.sections)
        if (type.empty() || s.type == type)
            match.push_back(&s);
    // Counts back from the end: with three matches -1 becomes 2 and -3 becomes 0, while -4 becomes
    // -1 and is out of range. A position out of range is "not found", not a syntax error.
    if (n < 0)
        n += long(match.size());
    if (n < 0 || n >= long(match.size()))
        return std::nullopt;
    return match[size_t(n)]->name;
}

// For callers that need an existing section: absence becomes UCI_ERR_NOTFOUND, so they can
// dereference the result of find on the same package without testing it.
std::string need_section(const uci::Package &p, const std::string &sec) {
    auto name = resolve(p, sec);
    if (!name)
        throw Error(UCI_ERR_NOTFOUND);
    return *name;
}

// A pending change as `changes` shows it: only a removal is marked in front,
// list additions and removals show as "+=" and "-=", everything else as "=".
std::string show_change(const std::string &package, const Change &c) {
    // Examples: removing an option gives "-net.lan.proto", a list addition starts with
    // "net.lan.dns+=", and a new section or a rename uses "=". A removal prints no value.
    std::string out = c.cmd == Cmd::Remove ? "-" : "";
    out += package + "." + c.section;
    if (!c.option.empty())
        out += "." + c.option;
    if (c.cmd != Cmd::Remove)
        out += (c.cmd == Cmd::ListAdd ? "+=" : c.cmd == Cmd::ListDel ? "-=" : "=") + uci::quote(c.value);
    return out;
}

// Holds the command-line options and runs commands under them. Commands do not alter these fields,
// so one object can serve all the lines of a batch. A command normally fails by throwing Error,
// which run turns into a message and a status; only commit and batch report some errors themselves
// and carry on.
class Cli {
public:
    uci::Dirs dirs;
    bool quiet = false;
    bool extended_show = true;  // @type[N] for unnamed sections; -X turns it off
    bool export_names = true;
    bool merge = false;
    // Used by get alone; show separates list items with a blank whatever is set here.
    std::string delimiter = " ";
    // Empty means standard input. Read by import and batch.
    std::string input_file;

    int run(const std::vector<std::string> &args);

private:
    // Returns the failure status so that a caller can write "return report(e)". Quiet mode drops
    // the text only; the status stays 1.
    int report(const Error &e) const {
        if (!quiet) {
            std::string msg = std::string("uci: ") + uci::error_text(e.code());
            if (!e.detail().empty())
                msg += " " + e.detail();
            std::fprintf(stderr, "%s\n", msg.c_str());
        }
        return 1;
    }
    std::string read_input() const;
    std::string show_name(const uci::Package &p, const uci::Section &s) const;
    void show_section(const uci::Package &p, const uci::Section &s) const;
    void show_option(const uci::Package &p, const uci::Section &s, const uci::Option &o) const;

    int cmd_get(const std::vector<std::string> &a);
    int cmd_show(const std::vector<std::string> &a);
    int cmd_change(const std::string &cmd, const std::vector<std::string> &a);
    int cmd_add(const std::vector<std::string> &a);
    int cmd_commit(const std::vector<std::string> &a);
    int cmd_revert(const std::vector<std::string> &a);
    int cmd_changes(const std::vector<std::string> &a);
    int cmd_export(const std::vector<std::string> &a);
    int cmd_import(const std::vector<std::string> &a);
    int cmd_batch(const std::vector<std::string> &a);
};

std::string Cli::read_input() const {
    FILE *f = input_file.empty() ? stdin : std::fopen(input_file.c_str(), "r");
    if (!f)
        throw Error(UCI_ERR_IO, "(" + input_file + ")");
    std::string text;
    char buf[8192];
    size_t n;
    // Appends by byte count, so input containing zero bytes is not cut short.
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        text.append(buf, n);
    if (f != stdin)
        std::fclose(f);
    return text;
}

// The position counts all sections of the same type, named ones included, just as resolve does, so
// the printed name can be given back to get or set. If a named "rule" section comes before an
// unnamed one, the unnamed one is "@rule[1]".
std::string Cli::show_name(const uci::Package &p, const uci::Section &s) const {
    if (!s.anonymous || !extended_show)
        return s.name;
    int index = 0;
    for (const auto &other : p.sections) {
        // Compares addresses, so s has to be an element of p.sections itself and not a copy; with
        // a copy the loop would run to the end and give the total count.
        if (&other == &s)
            break;
        if (other.type == s.type)
            ++index;
    }
    return "@" + s.type + "[" + std::to_string(index) + "]";
}

void Cli::show_option(const uci::Package &p, const uci::Section &s, const uci::Option &o) const {
    std::string line = p.name + "." + show_name(p, s) + "." + o.name + "=";
    if (o.is_list) {
        for (size_t i = 0; i < o.items.size(); ++i)
            line += (i ? " " : "") + uci::quote(o.items[i]);
    } else {
        line += uci::quote(o.value);
    }
    std::cout << line << '\n';
}

void Cli::show_section(const uci::Package &p, const uci::Section &s) const {
    std::cout << p.name << '.' << show_name(p, s) << '=' << s.type << '\n';
    for (const auto &o : s.options)
        show_option(p, s, o);
}

int Cli::cmd_get(const std::vector<std::string> &a) {
    if (a.size() != 1)
        throw Error(UCI_ERR_INVAL);
    Ref r = parse_ref(a[0]);
    if (!r.has_sec || r.has_value)
        throw Error(UCI_ERR_INVAL);
    uci::Package p = uci::load(dirs, r.pkg);
    // Both s and the option found in it point into p, so p must stay alive and unchanged until the
    // output is done.
    const uci::Section &s = *p.find(need_section(p, r.sec));
    if (!r.has_opt) {
        std::cout << s.type << '\n';
        return 0;
    }
    const uci::Option *o = s.find(r.opt);
    if (!o)
        throw Error(UCI_ERR_NOTFOUND);
    if (o->is_list) {
        // Items are printed as stored, without the quoting that show applies, with the delimiter
        // only between them.
        for (size_t i = 0; i < o->items.size(); ++i)
            std::cout << (i ? delimiter : "") << o->items[i];
        std::cout << '\n';
    } else {
        std::cout << o->value << '\n';
    }
    return 0;
}

int Cli::cmd_show(const std::vector<std::string> &a) {
    if (a.size() > 1)
        throw Error(UCI_ERR_INVAL);
    if (a.empty()) {
        for (const auto &name : uci::list_packages(dirs.confdir)) {
            // Each package is printed as soon as it is loaded, so an error in a later one ends the
            // listing with the earlier ones already written.
            uci::Package p = uci::load(dirs, name);
            for (const auto &s : p.sections)
                show_section(p, s);
        }
        return 0;
    }
    Ref r = parse_ref(a[0]);
    if (r.has_value)
        throw Error(UCI_ERR_INVAL);
    uci::Package p = uci::load(dirs, r.pkg);
    if (!r.has_sec) {
        for (const auto &s : p.sections)
            show_section(p, s);
        return 0;
    }
    const uci::Section &s = *p.find(need_section(p, r.sec));
    if (!r.has_opt) {
        show_section(p, s);
        return 0;
    }
    const uci::Option *o = s.find(r.opt);
    if (!o)
        throw Error(UCI_ERR_NOTFOUND);
    show_option(p, s, *o);
    return 0;
}

// set, delete, add_list, del_list, rename, reorder: one change, checked
// against the package as it is now, then kept pending.
int Cli::cmd_change(const std::string &cmd, const std::vector<std::string> &a) {
    if (a.size() != 1)
        throw Error(UCI_ERR_INVAL);
    Ref r = parse_ref(a[0]);
    if (!r.has_sec)
        throw Error(UCI_ERR_INVAL);
    // Held until return, across load, check and save, so that the change is saved against the same
    // state it was checked on.
    uci::SaveLock lock(dirs.savedir);
    uci::Package p = uci::load(dirs, r.pkg);
    Change c;
    c.option = r.opt;
    c.value = r.value;
    c.has_value = r.has_value;

    if (cmd == "set") {
        if (!r.has_value)
            throw Error(UCI_ERR_INVAL);
        auto name = resolve(p, r.sec);
        if (!name) {
            // Only a section of a plain name can come into being by set.
            if (r.has_opt || r.sec[0] == '@')
                throw Error(UCI_ERR_NOTFOUND);
            // Here the name is plain, already passed valid_name in resolve, and no option was
            // given, so the change creates a section whose type is the value.
            name = r.sec;
        }
        c.section = *name;
        if (r.value.empty()) {
            // Setting nothing removes the entry, if there is one.
            const uci::Section *s = p.find(c.section);
            // With nothing to remove the command succeeds and saves no change. A null section is
            // possible only for "set net.foo=", since a missing section with an option has thrown
            // above.
            if (!s || (r.has_opt && !s->find(r.opt)))
                return 0;
            c.cmd = Cmd::Remove;
            c.has_value = false;
            c.value.clear();
        } else {
            c.cmd = Cmd::Change;
            // Without an option the value is a section type and must be valid as one; an option's
            // value is not checked at this point.
            if (!r.has_opt && !uci::valid_type(r.value))
                throw Error(UCI_ERR_INVAL);
        }
    } else {
        // Unlike set, none of these commands can create a section, so a missing one is an error
        // for all of them.
        c.section = need_section(p, r.sec);
        if (cmd == "delete") {
            c.cmd = Cmd::Remove;
            c.has_value = false;
            c.value.clear();
        } else if (cmd == "add_list" || cmd == "del_list") {
            if (!r.has_opt || !r.has_value)
                throw Error(UCI_ERR_INVAL);
            c.cmd = cmd == "add_list" ? Cmd::ListAdd : Cmd::ListDel;
        } else if (cmd == "rename") {
            if (!r.has_value)
                throw Error(UCI_ERR_INVAL);
            c.cmd = Cmd::Rename;
        } else {  // reorder
            // Only whole sections have a position, so an option is refused; the value holds the
            // new position.
            if (r.has_opt || !r.has_value)
                throw Error(UCI_ERR_INVAL);
            c.cmd = Cmd::Reorder;
        }
    }
    uci::apply(p, c);  // throws before anything is kept when the change cannot be made
    uci::save_change(dirs, r.pkg, c);
    return 0;
}

int Cli::cmd_add(const std::vector<std::string> &a) {
    if (a.size() != 2 || !uci::valid_package(a[0]) || !uci::valid_type(a[1]))
        throw Error(UCI_ERR_INVAL);
    // Taken before loading because the new section's name is derived from the section count: two
    // adds working from the same count would arrive at the same name.
    uci::SaveLock lock(dirs.savedir);
    uci::Package p = uci::load(dirs, a[0]);
    Change c;
    c.cmd = Cmd::Add;
    c.section = uci::anonymous_name(p.n_section + 1, a[1]);
    c.value = a[1];
    c.has_value = true;
    // Works on the loaded copy only. Its purpose is to throw before anything is saved if the
    // section cannot be added.
    uci::apply(p, c);
    uci::save_change(dirs, a[0], c);
    // The generated name goes to standard output after the change is saved, so a script can
    // capture it and use it in later set commands.
    std::cout << c.section << '\n';
    return 0;
}

int Cli::cmd_commit(const std::vector<std::string> &a) {
    std::vector<std::string> names = a;
    if (names.empty())
        names = uci::list_packages(dirs.savedir);
    int status = 0;
    for (const auto &n : names) {
        if (!uci::valid_package(n))
            status = report(Error(UCI_ERR_INVAL));
        else
            try {
                // Errors are caught for each package, so one that fails does not keep the rest
                // from being committed. The status is 1 if at least one failed.
                uci::commit(dirs, n);
            } catch (const Error &e) {
                status = report(e);
            }
    }
    return status;
}

int Cli::cmd_revert(const std::vector<std::string> &a) {
    if (a.size() != 1)
        throw Error(UCI_ERR_INVAL);
    Ref r = parse_ref(a[0]);
    if (r.has_value)
        throw Error(UCI_ERR_INVAL);
    uci::SaveLock lock(dirs.savedir);
    auto changes = uci::read_changes(dirs.savedir, r.pkg);
    if (r.has_sec) {
        std::string name = r.sec;
        // Only a position needs the package loaded. A plain name is compared as it stands and need
        // not exist, so changes to a section the package does not have can still be reverted.
        if (name[0] == '@')
            name = need_section(uci::load(dirs, r.pkg), r.sec);
        // "revert net.lan" drops the changes to the section and to all its options; "revert
        // net.lan.proto" drops only those recorded for that option.
        std::erase_if(changes, [&](const Change &c) {
            return c.section == name && (!r.has_opt || c.option == r.opt);
        });
    } else {
        changes.clear();
    }
    uci::write_changes(dirs, r.pkg, changes);
    return 0;
}

int Cli::cmd_changes(const std::vector<std::string> &a) {
    std::vector<std::string> names = a;
    if (names.empty())
        names = uci::list_packages(dirs.savedir);
    for (const auto &n : names) {
        if (!uci::valid_package(n))
            throw Error(UCI_ERR_INVAL);
        for (const auto &c : uci::read_changes(dirs.savedir, n))
            std::cout << show_change(n, c) << '\n';
    }
    return 0;
}

int Cli::cmd_export(const std::vector<std::string> &a) {
    std::vector<std::string> names = a;
    if (names.empty())
        names = uci::list_packages(dirs.confdir);
    // Output is collected first, so an error in one package leaves nothing printed, where show
    // would leave a partial listing.
    std::string out;
    for (const auto &n : names) {
        if (!uci::valid_package(n))
            throw Error(UCI_ERR_INVAL);
        out += uci::write(uci::load(dirs, n), {.package_line = true, .name_unnamed = export_names});
    }
    std::cout << out;
    return 0;
}

int Cli::cmd_import(const std::vector<std::string> &a) {
    if (a.size() > 1 || (a.size() == 1 && !uci::valid_package(a[0])))
        throw Error(UCI_ERR_INVAL);
    // Read before the lock is taken, so waiting on a slow standard input does not hold up other
    // users of the save directory.
    std::string text = read_input();
    // Everything is parsed before anything is written.
    auto packages = uci::parse(text, a.empty() ? std::string() : a[0], true);
    if (packages.empty())
        throw Error(UCI_ERR_PARSE, "(no package)");
    uci::SaveLock lock(dirs.savedir);
    for (auto &p : packages) {
        if (!a.empty() && p.name != a[0])
            continue;  // only the package asked for
        uci::Package out = std::move(p);
        // Locked per package and released at the end of each pass, while the save lock stays held
        // for the whole import.
        uci::PackageLock file_lock(uci::package_path(dirs.confdir, out.name));
        if (merge) {
            try {
                uci::Package old = uci::load(dirs, out.name);
                for (auto &s : out.sections) {
                    // Unnamed sections have nothing to be matched by and are always appended, so
                    // merging the same text twice adds them twice.
                    uci::Section *same = s.anonymous ? nullptr : old.find(s.name);
                    if (!same) {
                        uci::Section &added = old.add_section(s.type, s.anonymous ? "" : s.name);
                        added.options = std::move(s.options);
                        continue;
                    }
                    same->type = s.type;
                    for (auto &o : s.options) {
                        // An option of the same name is replaced whole: an imported list takes the
                        // place of the old list and is not joined to it. Options found only in the
                        // old section are kept.
                        if (uci::Option *prev = same->find(o.name))
                            *prev = std::move(o);
                        else
                            same->options.push_back(std::move(o));
                    }
                }
                out = std::move(old);
            } catch (const Error &e) {
                // No existing package is a normal case for a merge. The load throws before
                // anything is moved out of the imported package, so it is then written as it is.
                if (e.code() != UCI_ERR_NOTFOUND)
                    throw;
            }
        }
        // Done before the pending changes are cleared: an exception here leaves them in place.
        uci::write_atomic(uci::package_path(dirs.confdir, out.name), uci::write(out));
        // Pending changes were made against the replaced content.
        uci::write_changes(dirs, out.name, {});
    }
    return 0;
}

int Cli::cmd_batch(const std::vector<std::string> &a) {
    if (!a.empty())
        throw Error(UCI_ERR_INVAL);
    std::string text = read_input();
    uci::Lexer lex(text);
    std::vector<std::string> words;
    std::vector<std::pair<int, int>> where;
    int status = 0;
    for (;;) {
        try {
            if (!lex.next(words, where))
                break;
        } catch (const Error &e) {
            // A syntax error ends the batch, because the lexer has no known place to go on from.
            // Commands already run keep their effect.
            return report(e);
        }
        if (words[0] == "exit")
            break;
        // A nested batch would read the input again: with -f it would start the same file over and
        // never finish.
        if (words[0] == "batch") {
            status = report(Error(UCI_ERR_INVAL));
            continue;
        }
        // run catches the errors of the command itself, so later lines still execute. Any failure,
        // even the usage status 255, counts as 1 for the batch.
        if (run(words) != 0)
            status = 1;
    }
    return status;
}

int Cli::run(const std::vector<std::string> &args) {
    if (args.empty()) {
        std::fputs(usage_text, stderr);
        return exit_usage;
    }
    const std::string &cmd = args[0];
    std::vector<std::string> rest(args.begin() + 1, args.end());
    try {
        if (cmd == "get")
            return cmd_get(rest);
        if (cmd == "show")
            return cmd_show(rest);
        if (cmd == "del")  // the platform's shell functions use the short form
            return cmd_change("delete", rest);
        if (cmd == "set" || cmd == "delete" || cmd == "add_list" || cmd == "del_list" || cmd == "rename" ||
            cmd == "reorder")
            return cmd_change(cmd, rest);
        if (cmd == "add")
            return cmd_add(rest);
        if (cmd == "commit")
            return cmd_commit(rest);
        if (cmd == "revert")
            return cmd_revert(rest);
        if (cmd == "changes")
            return cmd_changes(rest);
        if (cmd == "export")
            return cmd_export(rest);
        if (cmd == "import")
            return cmd_import(rest);
        if (cmd == "batch")
            return cmd_batch(rest);
    } catch (const Error &e) {
        return report(e);
    } catch (const std::exception &e) {
        // Other standard exceptions, such as running out of memory, become a normal error message
        // and status 1 instead of ending the program abruptly.
        return report(Error(UCI_ERR_UNKNOWN));
    }
    // Reached only when no command name matched, since each branch above returns or throws.
    std::fputs(usage_text, stderr);
    return exit_usage;
}

}  // namespace

int main(int argc, char **argv) {
    Cli cli;
    // Not the platform's: lets a script's plain `uci` calls follow the same
    // directories as /lib/functions.sh does; -c and -P still win.
    if (const char *d = std::getenv("UCI_CONFIG_DIR"); d && *d)
        cli.dirs.confdir = d;
    if (const char *d = std::getenv("UCI_SAVE_DIR"); d && *d)
        cli.dirs.savedir = d;
    int opt;
    // The leading '+' stops option parsing at the command word, so later words that begin with '-'
    // reach the command unchanged. The 'h' option has no case of its own and ends in the usage
    // text with status 255.
    while ((opt = getopt(argc, argv, "+c:d:f:mnNp:P:qsSXh")) != -1) {
        switch (opt) {
        case 'c': cli.dirs.confdir = optarg; break;
        case 'd': cli.delimiter = optarg; break;
        case 'f': cli.input_file = optarg; break;
        case 'm': cli.merge = true; break;
        case 'n': cli.export_names = true; break;
        case 'N': cli.export_names = false; break;
        case 'p': cli.dirs.delta_dirs.push_back(optarg); break;
        case 'P':
            // The directory is both added to the list of change directories, as -p does, and made
            // the place where new changes are saved. When -P is repeated, all the directories are
            // listed but the last one receives the changes.
            cli.dirs.delta_dirs.push_back(optarg);
            cli.dirs.savedir = optarg;
            break;
        case 'q': cli.quiet = true; break;
        case 's':
        case 'S': break;  // the parser is always strict: a bad file is refused whole
        case 'X': cli.extended_show = false; break;
        default:
            std::fputs(usage_text, stderr);
            return exit_usage;
        }
    }
    std::vector<std::string> args(argv + optind, argv + argc);
    int status = cli.run(args);
    std::cout.flush();
    return status;
}
