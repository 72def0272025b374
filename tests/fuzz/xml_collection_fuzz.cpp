// libFuzzer target: bytes read as a collection file by the loaders of the service's lists
// (rules, program files, a bounded process list) and walked as the plain document; the rules
// read are written back. Nothing may crash, read out of bounds, overflow the stack or hang; a
// file that cannot be parsed is only put aside.
#include "common/collections/SafeHashTable.h"
#include "common/collections/SafeRecordList.h"
#include "common/collections/XML.h"
#include "common/model/Process.h"
#include "common/model/ProcessImage.h"
#include "common/model/Rule.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
std::string g_file;

// Puts the input where the loader reads it (a broken file went aside the last time).
void Place(const uint8_t* data, size_t size)
{
    if (FILE* f = std::fopen(g_file.c_str(), "wb"))
    {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
}

void Tidy(const CXmlCollection& collection)
{
    if (!collection.GetBrokenFilePath().empty())
        unlink(collection.GetBrokenFilePath().c_str());
}

// Loads the file; what was read is written back when asked (a save flushes to the disk,
// so only one list does it).
template <class T> void Load(T& collection, const char* element, bool save)
{
    collection.Load(g_file, element);
    Tidy(collection);
    if (save)
        collection.Save();
    collection.RemoveAll(TRUE);
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // A machine root of its own: nothing of the real machine is read or written.
    char root[] = "/tmp/qvfuzz-xml.XXXXXX";
    if (!mkdtemp(root))
        std::abort();
    setenv("QV_MACHINE", root, 1);
    g_file = std::string(root) + "/list.xml";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Place(data, size);
    {
        CXML xml;
        xml.LoadFile(g_file);
        char id[260];
        std::string key, text;
        for (int items = 0; items < 4096 && xml.NextElement("Item", id, sizeof id); ++items)
            while (xml.NextField(key, text))
            {
            }
    }
    CSafeHashTable<CRule> rules(32);
    Load(rules, "Rule", true);
    Place(data, size);
    CSafeHashTable<CProcessImage> images(512);
    Load(images, "Executable", false);
    Place(data, size);
    CSafeRecordList<CProcess> logged(1024);
    Load(logged, "Logged", false);
    return 0;
}
