#include "cpio_archive.hpp"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <system_error>

namespace fs = std::filesystem;

namespace vamo::image {
namespace {

struct Node {
  const char* name;
  uint32_t mode;
  uint32_t major, minor;
};

// What the kernel's unpacker finds before and after the tree. The console
// comes first so that /init has a console even if the tree has no /dev.
constexpr std::array<Node, 2> kLeading{{
    {"dev", S_IFDIR | 0755, 0, 0},
    {"dev/console", S_IFCHR | 0600, 5, 1},
}};
constexpr std::array<Node, 9> kTrailing{{
    {"dev/console", S_IFCHR | 0600, 5, 1},
    {"dev/null", S_IFCHR | 0666, 1, 3},
    {"dev/zero", S_IFCHR | 0666, 1, 5},
    {"dev/tty", S_IFCHR | 0666, 5, 0},
    {"dev/tty0", S_IFCHR | 0660, 4, 0},
    {"dev/tty1", S_IFCHR | 0660, 4, 1},
    {"dev/random", S_IFCHR | 0666, 1, 8},
    {"dev/urandom", S_IFCHR | 0666, 1, 9},
    {"dev/pts", S_IFDIR | 0755, 0, 0},
}};

constexpr const char* kTrailer = "TRAILER!!!";
constexpr uint32_t kFirstInode = 721;  // any start will do; unique per member

CpioMember from_node(const Node& n) {
  CpioMember m;
  m.name = n.name;
  m.mode = n.mode;
  m.nlink = S_ISDIR(n.mode) ? 2 : 1;
  m.rdev_major = n.major;
  m.rdev_minor = n.minor;
  return m;
}

std::vector<uint8_t> read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw CpioError("cannot read " + p.string());
  std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw CpioError("cannot read " + p.string());
  return data;
}

CpioMember from_tree(const fs::path& path, std::string name) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0)
    throw CpioError("cannot stat " + path.string() + ": " + std::generic_category().message(errno));
  CpioMember m;
  m.name = std::move(name);
  // Ownership is always root's: the build user owns the tree on the host.
  m.mode = st.st_mode & (S_IFMT | 07777);
  switch (st.st_mode & S_IFMT) {
    case S_IFDIR:
      m.nlink = 2;
      break;
    case S_IFREG:
      m.data = read_file(path);
      break;
    case S_IFLNK: {
      std::error_code ec;
      std::string target = fs::read_symlink(path, ec).string();
      if (ec) throw CpioError("cannot read link " + path.string() + ": " + ec.message());
      m.data.assign(target.begin(), target.end());
      break;
    }
    case S_IFCHR:
    case S_IFBLK:
      m.rdev_major = major(st.st_rdev);
      m.rdev_minor = minor(st.st_rdev);
      break;
    case S_IFIFO:
    case S_IFSOCK:
      break;
    default:
      throw CpioError("unsupported file type: " + path.string());
  }
  return m;
}

void put_hex(std::string& out, uint32_t v) {
  char buf[9];
  std::snprintf(buf, sizeof buf, "%08X", v);
  out.append(buf, 8);
}

void pad4(std::string& out) { out.resize((out.size() + 3) & ~size_t{3}, '\0'); }

void put_member(std::string& out, const CpioMember& m, uint32_t ino, uint32_t mtime) {
  out.append("070701");
  put_hex(out, ino);
  put_hex(out, m.mode);
  put_hex(out, 0);  // uid
  put_hex(out, 0);  // gid
  put_hex(out, m.nlink);
  put_hex(out, mtime);
  put_hex(out, m.data.size());
  put_hex(out, 0);  // device of the member itself: meaningless in the archive
  put_hex(out, 0);
  put_hex(out, m.rdev_major);
  put_hex(out, m.rdev_minor);
  put_hex(out, m.name.size() + 1);
  put_hex(out, 0);  // no checksum in "070701"
  out.append(m.name);
  out.push_back('\0');
  pad4(out);
  out.append(m.data.begin(), m.data.end());
  pad4(out);
}

}  // namespace

std::vector<CpioMember> rootfs_members(const fs::path& root) {
  std::error_code ec;
  if (!fs::is_directory(root, ec))
    throw CpioError("root file system tree not found: " + root.string());

  // Byte order of the whole relative path; a directory's name is a prefix of
  // its contents' names, so it sorts before them.
  std::vector<std::string> names;
  fs::recursive_directory_iterator it(root, fs::directory_options::none, ec), end;
  if (ec) throw CpioError("cannot list " + root.string() + ": " + ec.message());
  for (; it != end; it.increment(ec)) {
    if (ec) throw CpioError("cannot list " + root.string() + ": " + ec.message());
    names.push_back(it->path().lexically_relative(root).string());
  }
  if (ec) throw CpioError("cannot list " + root.string() + ": " + ec.message());
  std::sort(names.begin(), names.end());

  std::vector<CpioMember> members;
  members.reserve(kLeading.size() + names.size() + kTrailing.size());
  for (const Node& n : kLeading) members.push_back(from_node(n));
  for (const std::string& name : names) members.push_back(from_tree(root / name, name));
  for (const Node& n : kTrailing) members.push_back(from_node(n));
  return members;
}

std::vector<uint8_t> write_newc(const std::vector<CpioMember>& members, uint32_t mtime) {
  std::string out;
  uint32_t ino = kFirstInode;
  for (const CpioMember& m : members) put_member(out, m, ino++, mtime);
  CpioMember trailer;
  trailer.name = kTrailer;
  put_member(out, trailer, 0, 0);
  out.resize((out.size() + kCpioBlock - 1) / kCpioBlock * kCpioBlock, '\0');
  return {out.begin(), out.end()};
}

}  // namespace vamo::image
