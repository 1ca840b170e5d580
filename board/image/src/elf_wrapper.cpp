#include "elf_wrapper.hpp"

#include "image_layout.hpp"

#include <array>
#include <string>
#include <string_view>

namespace vamo::image {
namespace {

// ELF constants used here (the ELF format's own values).
constexpr uint8_t kClass32 = 1, kData2Lsb = 1, kEvCurrent = 1, kOsAbiSysv = 0;
constexpr uint16_t kEtExec = 2, kEmMips = 8;
constexpr uint32_t kPtLoad = 1, kPfR = 4, kPfX = 1;
constexpr uint32_t kShtProgbits = 1, kShtSymtab = 2, kShtStrtab = 3;
constexpr uint32_t kShfAlloc = 2, kShfExecinstr = 4;
constexpr uint16_t kShnAbs = 0xfff1;
constexpr uint8_t kStbLocal = 0, kStbGlobal = 1, kSttNotype = 0, kSttSection = 3;

constexpr uint32_t kEhdrSize = 52, kPhdrSize = 32, kShdrSize = 40, kSymSize = 16;
constexpr uint32_t kSectionCount = 5;
constexpr uint16_t kTextIndex = 1, kSymtabIndex = 2, kStrtabIndex = 3, kShstrtabIndex = 4;

constexpr uint32_t align4(uint32_t v) { return (v + 3) & ~3u; }

// Appends little-endian fields to the file image.
struct Writer {
  std::vector<uint8_t>& out;
  void u8(uint8_t v) { out.push_back(v); }
  void u16(uint16_t v) { u8(v & 0xff), u8(v >> 8); }
  void u32(uint32_t v) { u16(v & 0xffff), u16(v >> 16); }
  void pad_to(size_t offset) { out.resize(offset, 0); }
  void bytes(std::span<const uint8_t> b) { out.insert(out.end(), b.begin(), b.end()); }
  void text(std::string_view s) { out.insert(out.end(), s.begin(), s.end()); }
};

// A string table built in order of first use; index 0 is the empty name.
struct StringTable {
  std::string data{'\0'};
  uint32_t add(std::string_view name) {
    uint32_t at = data.size();
    data.append(name);
    data.push_back('\0');
    return at;
  }
};

struct Symbol {
  uint32_t name, value, size;
  uint8_t info;
  uint16_t shndx;
};

struct Section {
  uint32_t name, type, flags, addr, offset, size, link, info, align, entsize;
};

}  // namespace

std::vector<uint8_t> wrap_boot_image(std::span<const uint8_t> boot_image) {
  const uint32_t size = boot_image.size();
  const uint32_t end = kLoadAddress + size;

  StringTable strtab;
  std::array<Symbol, 6> symbols{{
      {0, 0, 0, 0, 0},
      {0, kLoadAddress, 0, kStbLocal << 4 | kSttSection, kTextIndex},
      {strtab.add("startup"), kLoadAddress, 0, kStbGlobal << 4 | kSttNotype, kTextIndex},
      {strtab.add("_binary_loader_bin_size"), size, 0, kStbGlobal << 4 | kSttNotype, kShnAbs},
      {strtab.add("_binary_loader_bin_start"), kLoadAddress, 0, kStbGlobal << 4 | kSttNotype,
       kTextIndex},
      {strtab.add("_binary_loader_bin_end"), end, 0, kStbGlobal << 4 | kSttNotype, kTextIndex},
  }};
  constexpr uint32_t kFirstGlobal = 2;

  StringTable shstrtab;
  uint32_t n_symtab = shstrtab.add(".symtab");
  uint32_t n_strtab = shstrtab.add(".strtab");
  uint32_t n_shstrtab = shstrtab.add(".shstrtab");
  uint32_t n_text = shstrtab.add(".text");

  const uint32_t symtab_off = align4(kTextFileOffset + size);
  const uint32_t symtab_size = symbols.size() * kSymSize;
  const uint32_t strtab_off = symtab_off + symtab_size;
  const uint32_t shstrtab_off = strtab_off + strtab.data.size();
  const uint32_t shdr_off = align4(shstrtab_off + shstrtab.data.size());

  std::array<Section, kSectionCount> sections{{
      {},
      {n_text, kShtProgbits, kShfAlloc | kShfExecinstr, kLoadAddress, kTextFileOffset, size, 0,
       0, 1, 0},
      {n_symtab, kShtSymtab, 0, 0, symtab_off, symtab_size, kStrtabIndex, kFirstGlobal, 4,
       kSymSize},
      {n_strtab, kShtStrtab, 0, 0, strtab_off, uint32_t(strtab.data.size()), 0, 0, 1, 0},
      {n_shstrtab, kShtStrtab, 0, 0, shstrtab_off, uint32_t(shstrtab.data.size()), 0, 0, 1, 0},
  }};

  std::vector<uint8_t> out;
  out.reserve(shdr_off + kSectionCount * kShdrSize);
  Writer w{out};

  // ELF header
  w.text("\x7f" "ELF");
  w.u8(kClass32), w.u8(kData2Lsb), w.u8(kEvCurrent), w.u8(kOsAbiSysv);
  w.pad_to(16);
  w.u16(kEtExec), w.u16(kEmMips), w.u32(kEvCurrent);
  w.u32(kLoadAddress);          // entry
  w.u32(kEhdrSize);             // program headers right after this header
  w.u32(shdr_off);
  w.u32(0);                     // flags
  w.u16(kEhdrSize), w.u16(kPhdrSize), w.u16(1);
  w.u16(kShdrSize), w.u16(kSectionCount), w.u16(kShstrtabIndex);

  // The one loadable segment: exactly the bytes of `.text`.
  w.u32(kPtLoad), w.u32(kTextFileOffset), w.u32(kLoadAddress), w.u32(kLoadAddress);
  w.u32(size), w.u32(size), w.u32(kPfR | kPfX), w.u32(0x1000);

  w.pad_to(kTextFileOffset);
  w.bytes(boot_image);

  w.pad_to(symtab_off);
  for (const Symbol& s : symbols) {
    w.u32(s.name), w.u32(s.value), w.u32(s.size), w.u8(s.info), w.u8(0), w.u16(s.shndx);
  }
  w.text(strtab.data);
  w.text(shstrtab.data);

  w.pad_to(shdr_off);
  for (const Section& s : sections) {
    w.u32(s.name), w.u32(s.type), w.u32(s.flags), w.u32(s.addr), w.u32(s.offset);
    w.u32(s.size), w.u32(s.link), w.u32(s.info), w.u32(s.align), w.u32(s.entsize);
  }
  return out;
}

}  // namespace vamo::image
