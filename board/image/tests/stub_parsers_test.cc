// The test kernel's freestanding readers, run on the host: /chosen/bootargs
// from trees that dtc compiled, and the cpio member walk on archives that the
// composer's writer produced.
#include "cpio_archive.hpp"
#include "fdt_bootargs.h"
#include "newc_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

namespace {

fs::path temp_dir() {
  std::string templ = (fs::temp_directory_path() / "stubparse.XXXXXX").string();
  if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp");
  return templ;
}

Bytes dtc(const std::string& source) {
  fs::path dir = temp_dir();
  std::ofstream(dir / "t.dts") << source;
  std::string cmd = "dtc -q -I dts -O dtb -o " + (dir / "t.dtb").string() + " " +
                    (dir / "t.dts").string();
  EXPECT_EQ(std::system(cmd.c_str()), 0) << source;
  std::ifstream in(dir / "t.dtb", std::ios::binary);
  Bytes b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  fs::remove_all(dir);
  return b;
}

const char* bootargs(const Bytes& t) { return fdt_chosen_bootargs(t.data(), t.size()); }

}  // namespace

TEST(FdtBootargs, FindsChosenBootargsAmongOtherNodes) {
  struct Case {
    const char* dts;
    const char* want;  // null: none found
  } cases[] = {
      {"/dts-v1/; / { chosen { bootargs = \"console=ttyS1,115200\"; }; };", "console=ttyS1,115200"},
      // Same property name elsewhere, nested chosen, a unit address, properties before it.
      {"/dts-v1/; / { a { bootargs = \"no\"; chosen { bootargs = \"no\"; }; };"
       " chosen@0 { stdout-path = \"x\"; bootargs = \"yes\"; }; };",
       "yes"},
      {"/dts-v1/; / { bootargs = \"root\"; chosen { }; };", nullptr},
      {"/dts-v1/; / { choose { bootargs = \"no\"; }; };", nullptr},
      {"/dts-v1/; / { chosen { bootargs = \"\"; }; };", ""},
  };
  for (const Case& c : cases) {
    Bytes t = dtc(c.dts);
    const char* got = bootargs(t);
    if (!c.want) {
      EXPECT_EQ(got, nullptr) << c.dts;
    } else {
      ASSERT_NE(got, nullptr) << c.dts;
      EXPECT_STREQ(got, c.want) << c.dts;
    }
  }
}

TEST(FdtBootargs, RefusesDamagedTrees) {
  Bytes good = dtc("/dts-v1/; / { chosen { bootargs = \"console=ttyS1,115200\"; }; };");
  ASSERT_NE(bootargs(good), nullptr);
  EXPECT_EQ(fdt_total_size(good.data()), good.size());

  Bytes bad_magic = good;
  bad_magic[0] ^= 1;
  EXPECT_EQ(bootargs(bad_magic), nullptr);
  EXPECT_EQ(fdt_total_size(bad_magic.data()), 0u);

  // A limit below the tree's own size: the tree would run past its room.
  EXPECT_EQ(fdt_chosen_bootargs(good.data(), good.size() - 1), nullptr);

  // Every truncation of the structure block size stays inside the buffer.
  for (uint32_t cut = 0; cut < 64; cut += 4) {
    Bytes t = good;
    uint32_t size_struct = t[36] << 24 | t[37] << 16 | t[38] << 8 | t[39];
    if (cut > size_struct) break;
    size_struct -= cut;
    t[36] = size_struct >> 24, t[37] = size_struct >> 16, t[38] = size_struct >> 8,
    t[39] = size_struct;
    (void)bootargs(t);
  }

  // A value that lost its NUL is not a text.
  Bytes t = good;
  std::string want = "console=ttyS1,115200";
  auto at = std::search(t.begin(), t.end(), want.begin(), want.end());
  ASSERT_NE(at, t.end());
  *(at + want.size()) = 'X';
  EXPECT_EQ(bootargs(t), nullptr);
}

TEST(NewcScan, CountsMembersUpToTheTrailer) {
  fs::path dir = temp_dir();
  fs::create_directories(dir / "etc/config");
  std::ofstream(dir / "etc/config/network") << "abc";
  std::ofstream(dir / "init") << "#!/bin/sh\n";
  auto members = vamo::image::rootfs_members(dir);
  Bytes archive = vamo::image::write_newc(members, 0);
  fs::remove_all(dir);

  newc_summary s = newc_scan(archive.data(), archive.size());
  EXPECT_EQ(s.members, members.size());  // 2 leading + 4 tree + 9 trailing
  EXPECT_EQ(s.members, 15u);
  EXPECT_TRUE(s.trailer);

  // Cut before the trailer: the members so far, no trailer.
  std::string trailer = "TRAILER!!!";
  auto at = std::search(archive.begin(), archive.end(), trailer.begin(), trailer.end());
  uint32_t header_at = uint32_t(at - archive.begin()) - 110;
  s = newc_scan(archive.data(), header_at);
  EXPECT_EQ(s.members, 15u);
  EXPECT_FALSE(s.trailer);

  // A damaged header ends the walk without the trailer.
  Bytes bad = archive;
  bad[116] = 'x';  // second member's magic: 110 + "dev\0", rounded up to 4
  s = newc_scan(bad.data(), bad.size());
  EXPECT_EQ(s.members, 1u);
  EXPECT_FALSE(s.trailer);

  // A file size that runs past the end.
  Bytes huge = archive;
  std::memcpy(huge.data() + 6 + 8 * 6, "7FFFFFFF", 8);
  s = newc_scan(huge.data(), huge.size());
  EXPECT_EQ(s.members, 0u);
  EXPECT_FALSE(s.trailer);
}
