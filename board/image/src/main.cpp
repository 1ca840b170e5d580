// vamo-image: composes the program file that the boot monitor loads.
//
//   vamo-image archive --rootfs DIR --output FILE [--cpio FILE] [--preset N] [--mtime N]
//       the root file system as the kernel's built-in archive stream
//   vamo-image compose --boot-stage FILE --kernel FILE [--dtb FILE]
//       [--kernel-bss-start ADDR] --output FILE [--payload FILE] [--preset N]
//       the whole program file, the boot stage's bytes placed before the stream
//       as they are (the board's boot stage records its stream's end when it is
//       linked: `image` makes the stream, links the two and wraps the result)
//   vamo-image stream --kernel FILE [--dtb FILE] [--kernel-bss-start ADDR] --output FILE
//       only the kernel stream, for a boot stage that links it in itself
//   vamo-image wrap --boot-image FILE --output FILE
//       only the ELF wrapper around a finished boot image
//
// On a refusal nothing is written and a stale output of the same name is
// removed, so a failed build never leaves an older image looking current.

#include "compose.hpp"
#include "cpio_archive.hpp"
#include "elf_wrapper.hpp"
#include "image_layout.hpp"
#include "lzma_streams.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>

namespace fs = std::filesystem;
using namespace vamo::image;

namespace {

struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

constexpr const char* kUsage =
    "usage: vamo-image archive --rootfs DIR --output FILE [--cpio FILE] [--preset N] [--mtime N]\n"
    "       vamo-image compose --boot-stage FILE --kernel FILE [--dtb FILE]\n"
    "                          [--kernel-bss-start ADDR] --output FILE [--payload FILE] [--preset N]\n"
    "       vamo-image stream --kernel FILE [--dtb FILE] [--kernel-bss-start ADDR] --output FILE\n"
    "       vamo-image wrap --boot-image FILE --output FILE\n";

using Options = std::map<std::string, std::string>;

uint32_t number(const Options& o, const std::string& key, uint32_t fallback);

// Checks every option of the command line before any file is read.
Options parse(int argc, char** argv, const std::set<std::string>& known) {
  Options o;
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    if (a.rfind("--", 0) != 0 || !known.count(a.substr(2)))
      throw UsageError("unknown option " + a);
    if (i + 1 >= argc) throw UsageError("option " + a + " needs a value");
    o[a.substr(2)] = argv[++i];
  }
  for (const char* key : {"kernel-bss-start", "preset", "mtime"}) number(o, key, 0);
  return o;
}

const std::string& need(const Options& o, const std::string& key) {
  auto it = o.find(key);
  if (it == o.end()) throw UsageError("missing --" + key);
  return it->second;
}

uint32_t number(const Options& o, const std::string& key, uint32_t fallback) {
  auto it = o.find(key);
  if (it == o.end()) return fallback;
  errno = 0;
  char* end = nullptr;
  unsigned long long v = std::strtoull(it->second.c_str(), &end, 0);
  if (errno || end == it->second.c_str() || *end || v > UINT32_MAX)
    throw UsageError("--" + key + ": not a 32-bit number: " + it->second);
  return static_cast<uint32_t>(v);
}

Bytes read_input(const std::string& what, const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw LayoutError(what + ": cannot read " + path + ": " + std::strerror(errno));
  Bytes b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw LayoutError(what + ": cannot read " + path);
  return b;
}

// Written beside the target and renamed over it, so a reader never sees half a file.
void write_output(const std::string& path, const Bytes& data) {
  fs::path tmp = path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) throw LayoutError("cannot write " + tmp.string() + ": " + std::strerror(errno));
    out.write(reinterpret_cast<const char*>(data.data()), data.size());
    out.close();
    if (!out) {
      std::error_code ec;
      fs::remove(tmp, ec);
      throw LayoutError("cannot write " + tmp.string());
    }
  }
  std::error_code ec;
  fs::rename(tmp, path, ec);
  if (ec) throw LayoutError("cannot rename " + tmp.string() + " to " + path + ": " + ec.message());
}

StreamSettings settings(const Options& o, uint32_t dict) {
  uint32_t preset = number(o, "preset", 9);
  if (preset > 9) throw UsageError("--preset: 0 to 9");
  return {dict, preset};
}

PayloadInputs payload_inputs(const Options& o) {
  PayloadInputs in;
  in.kernel = read_input("kernel", need(o, "kernel"));
  if (o.count("dtb")) in.dtb = read_input("device tree", o.at("dtb"));
  in.kernel_bss_start = number(o, "kernel-bss-start", kPlatformKernelBssStart);
  return in;
}

void run_archive(const Options& o) {
  auto members = rootfs_members(need(o, "rootfs"));
  Bytes cpio = write_newc(members, number(o, "mtime", 0));
  Bytes stream = encode_with_end_marker(cpio, settings(o, kArchiveDictSize));
  if (o.count("cpio")) write_output(o.at("cpio"), cpio);
  write_output(need(o, "output"), stream);
}

void run_stream(const Options& o) {
  Bytes payload = build_payload(payload_inputs(o));
  write_output(need(o, "output"), encode_exact_size(payload, settings(o, kPayloadDictSize)));
}

void run_compose(const Options& o) {
  Bytes boot = read_input("boot stage", need(o, "boot-stage"));
  need(o, "output");
  Bytes payload = build_payload(payload_inputs(o));
  Bytes stream = encode_exact_size(payload, settings(o, kPayloadDictSize));
  Bytes elf = wrap_boot_image(build_boot_image(boot, stream));
  if (o.count("payload")) write_output(o.at("payload"), payload);
  write_output(o.at("output"), elf);
}

void run_wrap(const Options& o) {
  Bytes image = read_input("boot image", need(o, "boot-image"));
  if (image.empty()) throw LayoutError("boot image: empty");
  check_boot_image(image.size());
  write_output(need(o, "output"), wrap_boot_image(image));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << kUsage;
    return 2;
  }
  const std::string mode = argv[1];
  Options o;
  try {
    if (mode == "archive") {
      o = parse(argc, argv, {"rootfs", "output", "cpio", "preset", "mtime"});
      run_archive(o);
    } else if (mode == "compose") {
      o = parse(argc, argv,
                {"boot-stage", "kernel", "dtb", "kernel-bss-start", "output", "payload", "preset"});
      run_compose(o);
    } else if (mode == "stream") {
      o = parse(argc, argv, {"kernel", "dtb", "kernel-bss-start", "output", "preset"});
      run_stream(o);
    } else if (mode == "wrap") {
      o = parse(argc, argv, {"boot-image", "output"});
      run_wrap(o);
    } else {
      throw UsageError("unknown mode " + mode);
    }
  } catch (const UsageError& e) {
    std::cerr << "vamo-image: " << e.what() << "\n" << kUsage;
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "vamo-image: " << e.what() << "\n";
    for (const char* key : {"output", "cpio", "payload"}) {
      if (!o.count(key)) continue;
      std::error_code ec;
      if (fs::remove(o.at(key), ec))
        std::cerr << "vamo-image: removed the earlier " << o.at(key) << "\n";
    }
    std::cerr << "vamo-image: nothing written\n";
    return 1;
  }
  return 0;
}
