// The built plug-in exports exactly its two descriptor functions and leaves the host
// library's eight operations to be bound from the host process at load time.
#include <elf.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace {

// A name lands in `defined` only when its binding is global or weak, while `undefined` takes names
// of every binding. As sets, they drop repeats and compare without regard to table order.
struct DynamicSymbols {
    std::set<std::string> defined;
    std::set<std::string> undefined;
};

// The type arguments must match the file's ELF class, since field widths and offsets differ
// between the two. Records are copied out with memcpy because a position in the image need not be
// aligned for them.
template <typename Ehdr, typename Shdr, typename Sym>
DynamicSymbols ReadDynamicSymbols(const std::vector<char>& image) {
    DynamicSymbols out;
    Ehdr eh;
    std::memcpy(&eh, image.data(), sizeof eh);
    std::vector<Shdr> sections(eh.e_shnum);
    for (size_t i = 0; i < sections.size(); ++i) {
        std::memcpy(&sections[i], image.data() + eh.e_shoff + i * eh.e_shentsize, sizeof(Shdr));
    }
    for (const Shdr& sh : sections) {
        if (sh.sh_type != SHT_DYNSYM) continue;
        // For a SHT_DYNSYM section, sh_link is the index of the string table that its st_name
        // offsets count from.
        const Shdr& strtab = sections.at(sh.sh_link);
        for (size_t off = 0; off + sizeof(Sym) <= sh.sh_size; off += sizeof(Sym)) {
            Sym sym;
            std::memcpy(&sym, image.data() + sh.sh_offset + off, sizeof sym);
            // The first entry of a symbol table is a reserved null symbol without a name.
            if (sym.st_name == 0) continue;
            const std::string name(image.data() + strtab.sh_offset + sym.st_name);
            // The upper four bits hold the binding and the lower four the type: 0x12 is a global
            // (1) function (2).
            const int binding = sym.st_info >> 4;
            const bool visible = binding == STB_GLOBAL || binding == STB_WEAK;
            if (sym.st_shndx == SHN_UNDEF) {
                out.undefined.insert(name);
            } else if (visible) {
                out.defined.insert(name);
            }
        }
    }
    return out;
}

DynamicSymbols PluginSymbols() {
    std::ifstream in(RMVB_PLUGIN_PATH, std::ios::binary);
    std::vector<char> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_GT(image.size(), size_t{EI_NIDENT});
    EXPECT_EQ(std::memcmp(image.data(), ELFMAG, SELFMAG), 0);
    if (image[EI_CLASS] == ELFCLASS32) return ReadDynamicSymbols<Elf32_Ehdr, Elf32_Shdr, Elf32_Sym>(image);
    return ReadDynamicSymbols<Elf64_Ehdr, Elf64_Shdr, Elf64_Sym>(image);
}

TEST(PluginSymbols, ExportsExactlyTheTwoDescriptorFunctions) {
    const DynamicSymbols symbols = PluginSymbols();
    // Comparing whole sets makes an extra export fail as surely as a missing one.
    EXPECT_EQ(symbols.defined, (std::set<std::string>{"GetFileInfoSupport", "GetDemuxInfoArray"}));
}

TEST(PluginSymbols, HostOperationsStayUndefined) {
    const DynamicSymbols symbols = PluginSymbols();
    for (const char* name : {"MFICreate", "MFIAddProgram", "MFIAddStream", "MFIEraseStream", "MFIRelease", "MFIClone",
                             "MallocExtraData", "VxMalloc"}) {
        // Only membership is checked, so other undefined names, such as those of the C library,
        // are allowed.
        EXPECT_TRUE(symbols.undefined.count(name)) << name << " should be bound from the host process";
    }
}

TEST(PluginSymbols, MatchesTheBuildsPointerWidth) {
    std::ifstream in(RMVB_PLUGIN_PATH, std::ios::binary);
    // Zero filling matters: if the read yields nothing, the class byte is 0, which equals neither
    // ELFCLASS32 nor ELFCLASS64.
    char ident[EI_NIDENT] = {};
    in.read(ident, sizeof ident);
    EXPECT_EQ(ident[EI_CLASS], sizeof(void*) == 4 ? ELFCLASS32 : ELFCLASS64);
}

}  // namespace
