/* nixio.fs: the file-system calls the web framework and its pages use.
 * Failures return nil, the errno value and its text, as the callers expect. */
#include <lua.hpp>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <glob.h>
#include <libgen.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// errno is read first, as the Lua calls may allocate and change it. The result is the count of
// pushed values, so callers can return it directly.
int push_error(lua_State *L)
{
	int err = errno;
	lua_pushnil(L);
	lua_pushinteger(L, err);
	lua_pushstring(L, std::strerror(err));
	return 3;
}

// The error of a read or write on fd, after closing it.
int push_error_closing(lua_State *L, int fd)
{
	// Saved because close may overwrite the errno of the failed call.
	int err = errno;
	close(fd);
	errno = err;
	return push_error(L);
}

int push_ok(lua_State *L)
{
	lua_pushboolean(L, 1);
	return 1;
}

// access(path [, mode]) with mode letters "r", "w", "x" (default: exists)
int l_access(lua_State *L)
{
	const char *path = luaL_checkstring(L, 1);
	// "f" adds no bit, so the default mode of 0 only tests that the path exists. Letters combine:
	// "rw" requires both rights.
	const char *letters = luaL_optstring(L, 2, "f");
	int mode = 0;
	for (const char *p = letters; *p; ++p) {
		switch (*p) {
		case 'r': mode |= R_OK; break;
		case 'w': mode |= W_OK; break;
		case 'x': mode |= X_OK; break;
		case 'f': break;
		default: return luaL_argerror(L, 2, "mode letters are r, w, x, f");
		}
	}
	return access(path, mode) == 0 ? push_ok(L) : push_error(L);
}

const char *type_name(mode_t m)
{
	if (S_ISREG(m)) return "reg";
	if (S_ISDIR(m)) return "dir";
	// Seen only through lstat, since stat follows links.
	if (S_ISLNK(m)) return "lnk";
	if (S_ISCHR(m)) return "chr";
	if (S_ISBLK(m)) return "blk";
	if (S_ISFIFO(m)) return "fifo";
	if (S_ISSOCK(m)) return "sock";
	return "unknown";
}

void push_stat(lua_State *L, const struct stat &st)
{
	lua_createtable(L, 0, 12);
	lua_pushstring(L, type_name(st.st_mode));
	lua_setfield(L, -2, "type");
	char modestr[10];
	const char *rwx = "rwxrwxrwx";
	// Walks the nine permission bits from owner read down to others' execute: 0644 gives
	// "rw-r--r--". There is no terminating zero, so the length is passed along when the text is
	// pushed.
	for (int i = 0; i < 9; ++i)
		modestr[i] = (st.st_mode & (0400 >> i)) ? rwx[i] : '-';
	lua_pushlstring(L, modestr, 9);
	lua_setfield(L, -2, "modestr");
	// Permission bits with setuid, setgid and sticky, without the file type. It is a plain number,
	// so 0644 reads as 420 in Lua.
	lua_pushinteger(L, st.st_mode & 07777);
	lua_setfield(L, -2, "modedec");
	// Pushed as lua_Number because lua_Integer can be 32 bits wide, too narrow for large sizes and
	// inode numbers.
	struct { const char *name; lua_Number value; } fields[] = {
		{"size", static_cast<lua_Number>(st.st_size)},
		{"mtime", static_cast<lua_Number>(st.st_mtime)},
		{"atime", static_cast<lua_Number>(st.st_atime)},
		{"ctime", static_cast<lua_Number>(st.st_ctime)},
		{"uid", static_cast<lua_Number>(st.st_uid)},
		{"gid", static_cast<lua_Number>(st.st_gid)},
		{"ino", static_cast<lua_Number>(st.st_ino)},
		{"nlink", static_cast<lua_Number>(st.st_nlink)},
		{"dev", static_cast<lua_Number>(st.st_dev)},
	};
	for (const auto &f : fields) {
		lua_pushnumber(L, f.value);
		lua_setfield(L, -2, f.name);
	}
}

// stat(path [, field]) / lstat(path [, field])
int do_stat(lua_State *L, bool follow)
{
	const char *path = luaL_checkstring(L, 1);
	struct stat st;
	if ((follow ? stat(path, &st) : lstat(path, &st)) != 0)
		return push_error(L);
	push_stat(L, st);
	// With a field name, only that value is returned and the table below it is removed; an unknown
	// name gives nil.
	if (lua_isstring(L, 2)) {
		lua_getfield(L, -1, lua_tostring(L, 2));
		lua_remove(L, -2);
	}
	return 1;
}

int l_stat(lua_State *L) { return do_stat(L, true); }
int l_lstat(lua_State *L) { return do_stat(L, false); }

int dir_next(lua_State *L)
{
	// The handle sits in a userdata held as the closure's upvalue. It is null once the directory
	// has been read to its end, so further calls just return nothing.
	DIR **d = static_cast<DIR **>(lua_touserdata(L, lua_upvalueindex(1)));
	if (!*d)
		return 0;
	while (dirent *e = readdir(*d)) {
		if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0)
			continue;
		lua_pushstring(L, e->d_name);
		return 1;
	}
	// Closed as soon as the listing ends instead of waiting for the collector; the null keeps
	// dir_gc from closing it again.
	closedir(*d);
	*d = nullptr;
	return 0;
}

// Closes the directory when a loop was left before its end.
int dir_gc(lua_State *L)
{
	DIR **d = static_cast<DIR **>(lua_touserdata(L, 1));
	if (*d) {
		closedir(*d);
		*d = nullptr;
	}
	return 0;
}

// dir(path) -> iterator over the entry names, without "." and ".."
int l_dir(lua_State *L)
{
	const char *path = luaL_checkstring(L, 1);
	DIR *dir = opendir(path);
	if (!dir)
		return push_error(L);
	DIR **d = static_cast<DIR **>(lua_newuserdata(L, sizeof(DIR *)));
	*d = dir;
	// True only the first time in a Lua state, but the metatable is pushed either way. The handle
	// is stored before the metatable is attached, so dir_gc never sees an unset pointer.
	if (luaL_newmetatable(L, "nixio.dir")) {
		lua_pushcfunction(L, dir_gc);
		lua_setfield(L, -2, "__gc");
	}
	lua_setmetatable(L, -2);
	lua_pushcclosure(L, dir_next, 1);
	return 1;
}

// readfile(path [, limit]) -> content
int l_readfile(lua_State *L)
{
	const char *path = luaL_checkstring(L, 1);
	// A negative limit, the default, reads the whole file.
	lua_Number limit = luaL_optnumber(L, 2, -1);
	int fd = open(path, O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		return push_error(L);
	luaL_Buffer b;
	luaL_buffinit(L, &b);
	size_t total = 0;
	for (;;) {
		char chunk[4096];
		size_t want = sizeof chunk;
		if (limit >= 0) {
			// With a limit of 5000 and full reads, the first asks for 4096 bytes, the second for
			// 904, and then the loop stops.
			if (total >= static_cast<size_t>(limit))
				break;
			want = std::min(want, static_cast<size_t>(limit) - total);
		}
		ssize_t n = read(fd, chunk, want);
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0)
			return push_error_closing(L, fd);
		if (n == 0)
			break;
		// The buffer may keep pieces on the Lua stack, so nothing else may be left there until
		// luaL_pushresult.
		luaL_addlstring(&b, chunk, static_cast<size_t>(n));
		total += static_cast<size_t>(n);
	}
	close(fd);
	luaL_pushresult(&b);
	return 1;
}

// writefile(path, data) -> true; the file is created (0666 less umask) or truncated
int l_writefile(lua_State *L)
{
	const char *path = luaL_checkstring(L, 1);
	size_t len;
	const char *data = luaL_checklstring(L, 2, &len);
	// The old content is gone once this succeeds, even if a later write fails.
	int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
	if (fd < 0)
		return push_error(L);
	size_t done = 0;
	// write may take only part of the data, so each turn continues at done. Empty data skips the
	// loop and leaves an empty file.
	while (done < len) {
		ssize_t n = write(fd, data + done, len - done);
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0)
			return push_error_closing(L, fd);
		done += static_cast<size_t>(n);
	}
	// Some file systems report a failed write only at close, so its result counts too.
	if (close(fd) != 0)
		return push_error(L);
	return push_ok(L);
}

int l_unlink(lua_State *L)
{
	return unlink(luaL_checkstring(L, 1)) == 0 ? push_ok(L) : push_error(L);
}

int l_rmdir(lua_State *L)
{
	return rmdir(luaL_checkstring(L, 1)) == 0 ? push_ok(L) : push_error(L);
}

int l_mkdir(lua_State *L)
{
	const char *path = luaL_checkstring(L, 1);
	// A plain number, still reduced by the umask; 0755 has to be passed as 493.
	mode_t mode = static_cast<mode_t>(luaL_optinteger(L, 2, 0777));
	return mkdir(path, mode) == 0 ? push_ok(L) : push_error(L);
}

int l_rename(lua_State *L)
{
	return rename(luaL_checkstring(L, 1), luaL_checkstring(L, 2)) == 0 ? push_ok(L)
									   : push_error(L);
}

int l_realpath(lua_State *L)
{
	char buf[PATH_MAX];
	// Resolves links and dot parts, so the path has to exist; otherwise the usual error values are
	// returned.
	if (!realpath(luaL_checkstring(L, 1), buf))
		return push_error(L);
	lua_pushstring(L, buf);
	return 1;
}

int l_basename(lua_State *L)
{
	// basename may modify its argument, which must not happen to a Lua string, so it gets a copy.
	// Its result may point into that copy, and lua_pushstring duplicates it before p goes away.
	// "/usr/lib/" gives "lib".
	std::string p = luaL_checkstring(L, 1);
	lua_pushstring(L, basename(p.data()));
	return 1;
}

int l_dirname(lua_State *L)
{
	// Copied for the same reason as in l_basename; "/usr/lib/" gives "/usr".
	std::string p = luaL_checkstring(L, 1);
	lua_pushstring(L, dirname(p.data()));
	return 1;
}

// glob(pattern) -> iterator over the matching paths (none: an empty iterator)
int glob_next(lua_State *L)
{
	// Upvalue 1 is the table of paths and upvalue 2 the next position. Past the last path the
	// lookup gives nil, which ends a for loop.
	int i = static_cast<int>(lua_tointeger(L, lua_upvalueindex(2)));
	lua_rawgeti(L, lua_upvalueindex(1), i);
	lua_pushinteger(L, i + 1);
	lua_replace(L, lua_upvalueindex(2));
	return 1;
}

int l_glob(lua_State *L)
{
	const char *pattern = luaL_checkstring(L, 1);
	glob_t g;
	int rc = glob(pattern, 0, nullptr, &g);
	lua_newtable(L);
	// Any other result, no match included, leaves the table empty.
	if (rc == 0) {
		for (size_t i = 0; i < g.gl_pathc; ++i) {
			lua_pushstring(L, g.gl_pathv[i]);
			lua_rawseti(L, -2, static_cast<int>(i + 1));
		}
		globfree(&g);
	}
	int count = static_cast<int>(lua_objlen(L, -1));
	// Pushed above the table, so the closure takes the table as its first upvalue and this start
	// position as its second.
	lua_pushinteger(L, 1);
	lua_pushcclosure(L, glob_next, 2);
	// Second result: the number of matches. A for loop passes it to glob_next, which ignores it.
	lua_pushinteger(L, count);
	return 2;
}

const luaL_Reg kFunctions[] = {
	{"access", l_access},
	{"stat", l_stat},
	{"lstat", l_lstat},
	{"dir", l_dir},
	{"readfile", l_readfile},
	{"writefile", l_writefile},
	{"unlink", l_unlink},
	{"rmdir", l_rmdir},
	{"mkdir", l_mkdir},
	{"rename", l_rename},
	{"realpath", l_realpath},
	{"basename", l_basename},
	{"dirname", l_dirname},
	{"glob", l_glob},
	{nullptr, nullptr},
};

} // namespace

extern "C" int luaopen_nixio_fs(lua_State *L)
{
	// Leaves the module table on the stack, and returning it makes it the result of require.
	luaL_register(L, "nixio.fs", kFunctions);
	return 1;
}
