// The root file system archive: cpio "newc", owner 0:0, members in the order
// the kernel's unpacker needs them (a console before anything runs, the tree,
// then the standard device nodes), padded to whole 512-byte blocks.
#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace vamo::image {

struct CpioError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct CpioMember {
  std::string name;    // relative, no leading "/" or "./"
  uint32_t mode = 0;   // file type and permission bits
  uint32_t nlink = 1;
  uint32_t rdev_major = 0, rdev_minor = 0;
  std::vector<uint8_t> data;  // file contents or link target
};

inline constexpr uint32_t kCpioBlock = 512;

// The members of the archive for the tree at `root`, in archive order,
// without the trailer. Throws CpioError on anything it cannot store.
std::vector<CpioMember> rootfs_members(const std::filesystem::path& root);

// newc encoding of the members followed by "TRAILER!!!", padded to kCpioBlock.
std::vector<uint8_t> write_newc(const std::vector<CpioMember>& members, uint32_t mtime);

}  // namespace vamo::image
