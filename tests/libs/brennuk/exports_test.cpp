// The shared library as a program loads it: every export found by name, exactly the table's
// names exported, and the ordinal table with its gaps.
#include "libs/brennuk/ExportTable.h"

#include <dlfcn.h>
#include <elf.h>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <vector>

namespace
{
const std::string LIBRARY = std::string(QV_BIN_DIR) + "/libBrennuk.so";

// The names of the defined symbols in the file's dynamic symbol table.
std::set<std::string> DefinedDynamicSymbols(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::set<std::string> names;
    if (file.size() < sizeof(Elf64_Ehdr))
        return names;
    const auto* eh = reinterpret_cast<const Elf64_Ehdr*>(file.data());
    const auto* sections = reinterpret_cast<const Elf64_Shdr*>(file.data() + eh->e_shoff);
    for (int i = 0; i < eh->e_shnum; ++i)
    {
        if (sections[i].sh_type != SHT_DYNSYM)
            continue;
        const Elf64_Shdr& strings = sections[sections[i].sh_link];
        const auto* syms = reinterpret_cast<const Elf64_Sym*>(file.data() + sections[i].sh_offset);
        for (size_t s = 0; s < sections[i].sh_size / sizeof(Elf64_Sym); ++s)
            if (syms[s].st_shndx != SHN_UNDEF && syms[s].st_name &&
                ELF64_ST_BIND(syms[s].st_info) != STB_LOCAL)
                names.insert(file.data() + strings.sh_offset + syms[s].st_name);
    }
    return names;
}
} // namespace

TEST(BrennukExports, OrdinalTableKeepsItsGaps)
{
    std::set<unsigned> ordinals;
    unsigned previous = 0;
    for (const auto& e : BRENNUK_EXPORTS)
    {
        EXPECT_GT(e.ordinal, previous) << e.name;
        previous = e.ordinal;
        ordinals.insert(e.ordinal);
    }
    std::set<unsigned> gaps;
    for (unsigned o = 1; o <= 72; ++o)
        if (!ordinals.count(o))
            gaps.insert(o);
    std::set<unsigned> expected;
    for (auto [from, to] : {std::pair{5u, 9u}, {24u, 29u}, {33u, 39u}, {53u, 59u}})
        for (unsigned o = from; o <= to; ++o)
            expected.insert(o);
    EXPECT_EQ(gaps, expected);
    EXPECT_EQ(previous, 72u);

    // The ordinals the network settings library imports by number.
    struct
    {
        unsigned ordinal;
        const char* name;
    } const imported[] = {
        {10, "RegAccessDeletePath"}, {40, "IsMemberOfLocalAdminGroup"}, {41, "GetTextualSid"}};
    for (const auto& i : imported)
    {
        bool found = false;
        for (const auto& e : BRENNUK_EXPORTS)
            if (e.ordinal == i.ordinal)
            {
                EXPECT_STREQ(e.name, i.name);
                found = true;
            }
        EXPECT_TRUE(found) << i.ordinal;
    }
}

TEST(BrennukExports, LibraryExportsExactlyTheTableByName)
{
    void* library = dlopen(LIBRARY.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    std::set<std::string> table;
    for (const auto& e : BRENNUK_EXPORTS)
    {
        table.insert(e.name);
        EXPECT_NE(dlsym(library, e.name), nullptr) << e.name;
    }
    // Nothing else leaks out (no layer or C++ symbols a program could bind to by mistake).
    EXPECT_EQ(DefinedDynamicSymbols(LIBRARY), table);

    // Calls through the loaded library: its error text and one of the imported functions.
    using SetText = int (*)(const char*);
    using GetText = const char* (*)();
    using Textual = int (*)(void*, char*, unsigned*);
    auto set = reinterpret_cast<SetText>(dlsym(library, "BK32SetLastError"));
    auto get = reinterpret_cast<GetText>(dlsym(library, "BK32GetLastError"));
    auto clear = reinterpret_cast<int (*)()>(dlsym(library, "BK32ClearErrorBuffer"));
    auto textual = reinterpret_cast<Textual>(dlsym(library, "GetTextualSid"));
    ASSERT_TRUE(set && get && clear && textual);
    EXPECT_EQ(clear(), 1);
    EXPECT_STREQ(get(), "");
    EXPECT_EQ(set("a"), 1);
    EXPECT_STREQ(get(), "\nError: a");
    unsigned char admins[] = {1, 2, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 0x20, 2, 0, 0};
    char text[64];
    unsigned length = sizeof(text);
    EXPECT_EQ(textual(admins, text, &length), 1);
    EXPECT_STREQ(text, "S-1-5-32-544");
    dlclose(library);
}
