// qvreg: the registry console tool of a machine root, for scripts and people.
//   qvreg query KEY [/v NAME | /ve] [/s]
//   qvreg add KEY [/v NAME | /ve] [/t TYPE] [/s SEPARATOR] [/d DATA] [/f]
//   qvreg delete KEY [/v NAME | /ve | /va] [/f]
//   qvreg load KEY FILE
//   qvreg unload KEY
// KEY is ROOT\SubKey with ROOT one of HKLM, HKCU, HKCR, HKU or their long names. Exit code
// 0 on success; 1 with "ERROR: <text>" on stderr otherwise.
#include "platform/base/Errors.h"
#include "platform/base/Strings.h"
#include "platform/registry/Registry.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace
{
const char* const USAGE =
    "QVREG <operation> [parameters]\n"
    "\n"
    "  QVREG QUERY  KEY [/v NAME | /ve] [/s]\n"
    "  QVREG ADD    KEY [/v NAME | /ve] [/t TYPE] [/s SEPARATOR] [/d DATA] [/f]\n"
    "  QVREG DELETE KEY [/v NAME | /ve | /va] [/f]\n"
    "  QVREG LOAD   KEY FILE\n"
    "  QVREG UNLOAD KEY\n"
    "\n"
    "  KEY   ROOT\\SubKey, ROOT = HKLM | HKCU | HKCR | HKU (or HKEY_LOCAL_MACHINE, ...)\n"
    "  TYPE  REG_SZ | REG_EXPAND_SZ | REG_MULTI_SZ | REG_DWORD | REG_BINARY | REG_NONE\n"
    "  DATA  REG_DWORD: decimal or 0x hex; REG_BINARY, REG_NONE: hex digits;\n"
    "        REG_MULTI_SZ: strings separated by \\0 (or by /s SEPARATOR)\n"
    "  /f    no question before overwriting or deleting\n";

// A failure that ends the tool with its message.
struct SFailure
{
    std::string text;
};

// Ends the command from any depth: the exception unwinds to main, which prints the text and
// returns 1, and locals are destroyed on the way.
[[noreturn]] void Fail(const std::string& text)
{
    throw SFailure{text};
}

[[noreturn]] void Fail(LONG code)
{
    if (code == ERROR_FILE_NOT_FOUND)
        Fail("The system was unable to find the specified registry key or value.");
    Fail(GetErrorText(static_cast<DWORD>(code)));
}

[[noreturn]] void Syntax(const std::string& why)
{
    Fail("Invalid syntax. " + why + "\nType \"QVREG /?\" for usage.");
}

struct SRoot
{
    const char* shortName;
    const char* longName;
    HKEY key;
};
// ParseKey takes either name in any case; output uses the long one, whichever was typed.
const SRoot ROOTS[] = {
    {"HKLM", "HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},
    {"HKCU", "HKEY_CURRENT_USER", HKEY_CURRENT_USER},
    {"HKCR", "HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},
    {"HKU", "HKEY_USERS", HKEY_USERS},
};

struct SKeyName
{
    // An empty path stands for the root itself. Commands that would create or delete the key named
    // refuse it, while its values can still be queried or deleted.
    HKEY root = nullptr;
    std::string rootName; // long form, for output
    std::string path;     // below the root, without leading or trailing backslash
    std::string Full() const { return path.empty() ? rootName : rootName + '\\' + path; }
};

SKeyName ParseKey(const std::string& text)
{
    // Two leading backslashes name another computer, so this gets its own message before the root
    // is looked up.
    if (text.rfind("\\\\", 0) == 0)
        Fail("Remote registries are not supported.");
    // Without a backslash the whole text is the root and the path stays empty. "HKLM\Software\"
    // gives the root HKLM and, once the loop below has cut its end, the path "Software".
    const auto slash = text.find('\\');
    const std::string root = text.substr(0, slash);
    for (const auto& r : ROOTS)
        if (EqualNoCase(root, r.shortName) || EqualNoCase(root, r.longName))
        {
            SKeyName key{r.key, r.longName,
                         slash == std::string::npos ? "" : text.substr(slash + 1)};
            while (!key.path.empty() && key.path.back() == '\\')
                key.path.pop_back();
            return key;
        }
    Fail("Invalid key name.");
}

// The command line after the operation and key: switches with their arguments.
class COptions
{
  public:
    // The map known gives each switch in folded case and whether an argument follows it. Parsing
    // starts at first, so the operation and the key are not taken for switches.
    COptions(const std::vector<std::string>& args, size_t first,
             const std::map<std::string, bool>& known)
    {
        for (size_t i = first; i < args.size(); ++i)
        {
            const std::string& a = args[i];
            if (a.size() < 2 || (a[0] != '/' && a[0] != '-'))
                Syntax("Unexpected argument \"" + a + "\".");
            const std::string name = CaseFold(a.substr(1));
            const auto it = known.find(name);
            if (it == known.end())
                Syntax("Unknown switch \"" + a + "\".");
            if (m_values.count(name))
                Syntax("Switch \"" + a + "\" given twice.");
            if (it->second)
            {
                // The next argument is taken as it is, even when it looks like a switch: "/d /f"
                // stores "/f" as data and does not set /f.
                if (++i >= args.size())
                    Syntax("Switch \"" + a + "\" needs an argument.");
                m_values[name] = args[i];
            }
            else
                m_values[name] = "";
        }
    }
    bool Has(const std::string& name) const { return m_values.count(name) != 0; }
    // An absent switch and one with an empty argument both give an empty string; callers that must
    // tell them apart ask Has.
    std::string Get(const std::string& name) const
    {
        const auto it = m_values.find(name);
        return it == m_values.end() ? std::string() : it->second;
    }

  private:
    std::map<std::string, std::string> m_values;
};

// The value a command names: /v NAME or /ve (the default value); nullopt for neither.
std::optional<std::string> ValueName(const COptions& o)
{
    if (o.Has("v") && o.Has("ve"))
        Syntax("Use /v or /ve, not both.");
    // The empty string is the default value's name, so callers must test the optional itself and
    // not whether the name is empty.
    if (o.Has("ve"))
        return std::string();
    if (o.Has("v"))
        return o.Get("v");
    return std::nullopt;
}

// Only "y" or "yes", in any case, agrees. End of input counts as no, so a script that runs without
// /f and without input changes nothing.
bool Confirm(const std::string& question)
{
    std::cout << question << " (Yes/No)? " << std::flush;
    std::string answer;
    if (!std::getline(std::cin, answer))
        return false;
    const std::string a = CaseFold(answer);
    return a == "y" || a == "yes";
}

// Serves both directions: Add looks a type up by name, TypeName searches for the number. The keys
// are upper case, which is why Add raises its argument before the lookup.
const std::map<std::string, DWORD>& TypeNames()
{
    static const std::map<std::string, DWORD> names = {
        {"REG_SZ", REG_SZ},       {"REG_EXPAND_SZ", REG_EXPAND_SZ}, {"REG_MULTI_SZ", REG_MULTI_SZ},
        {"REG_DWORD", REG_DWORD}, {"REG_BINARY", REG_BINARY},       {"REG_NONE", REG_NONE},
    };
    return names;
}

std::string TypeName(DWORD type)
{
    for (const auto& [name, t] : TypeNames())
        if (t == type)
            return name;
    // A type outside the table still prints, with its number: type 11 gives "REG_UNKNOWN(11)".
    return "REG_UNKNOWN(" + std::to_string(type) + ")";
}

std::string Hex(const std::string& data)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    // The unsigned type matters: a byte from 0x80 up held in a signed char would give a negative
    // index into digits.
    for (unsigned char c : data)
    {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Turns stored bytes into the text that query shows. Stored data need not fit its type, so each
// case copes with missing terminators or odd sizes.
std::string FormatData(DWORD type, const std::string& data)
{
    switch (type)
    {
    case REG_SZ:
    case REG_EXPAND_SZ:
        // Cuts at the first NUL, normally the stored terminator; data without one is shown whole.
        return data.substr(0, data.find('\0'));
    case REG_MULTI_SZ:
    {
        std::string out;
        size_t pos = 0;
        // An empty string ends the list, so bytes after it are not shown. The bytes a, NUL, b,
        // NUL, NUL print as "a\0b", with a backslash and a zero between the items.
        while (pos < data.size() && data[pos] != '\0')
        {
            // A last string without its NUL runs to the end of the data; pos then passes the size
            // and the loop ends.
            const size_t end = std::min(data.find('\0', pos), data.size());
            if (!out.empty())
                out += "\\0";
            out += data.substr(pos, end - pos);
            pos = end + 1;
        }
        return out;
    }
    case REG_DWORD:
        // A REG_DWORD of another length is shown as plain hex bytes, so that copying four bytes
        // never reads past the data.
        if (data.size() == sizeof(DWORD))
        {
            DWORD v = 0;
            std::memcpy(&v, data.data(), sizeof(v));
            char text[16];
            std::snprintf(text, sizeof(text), "0x%x", v);
            return text;
        }
        return Hex(data);
    default:
        return Hex(data);
    }
}

// Builds the bytes to store, terminators included, and fails with a message on text that does not
// fit the type. Add calls it before it touches the registry.
std::string ParseData(DWORD type, const std::string& text, const std::string& separator)
{
    switch (type)
    {
    case REG_SZ:
    case REG_EXPAND_SZ:
        if (text.find('\0') != std::string::npos)
            Fail("The data holds a NUL character.");
        // The terminator is part of the stored size: "ab" becomes three bytes.
        return text + '\0';
    case REG_MULTI_SZ:
    {
        std::string out;
        // Empty text gives an empty list, stored as the closing NUL alone. "a\0b" with the default
        // separator gives five bytes: a, NUL, b, NUL, NUL.
        if (!text.empty())
        {
            size_t pos = 0;
            while (true)
            {
                const size_t end = text.find(separator, pos);
                // When no separator is left, end is npos and the length is larger than the rest,
                // which substr cuts to what remains.
                const std::string item = text.substr(pos, end - pos);
                // An empty item would read back as the end of the list and hide what follows it. A
                // separator at the start or the end, or two in a row, is therefore refused.
                if (item.empty())
                    Fail("REG_MULTI_SZ data cannot hold an empty string.");
                out += item + '\0';
                if (end == std::string::npos)
                    break;
                pos = end + separator.size();
            }
        }
        return out + '\0';
    }
    case REG_DWORD:
    {
        // A bare "0x" is too short to count as hex and then fails the decimal digit check at its
        // "x".
        const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
        const std::string digits = hex ? text.substr(2) : text;
        // Checked before stoull, which alone would accept leading blanks, a sign, or trailing
        // characters after the number.
        if (digits.empty() || digits.find_first_not_of(hex ? "0123456789abcdefABCDEF"
                                                           : "0123456789") != std::string::npos)
            Fail("Invalid REG_DWORD data \"" + text + "\": give a decimal or 0x hex number.");
        unsigned long long v = 0;
        try
        {
            v = std::stoull(digits, nullptr, hex ? 16 : 10);
        }
        catch (const std::exception&)
        {
            // After the digit check, stoull fails only for a number beyond 64 bits. The largest
            // value makes it end in the "larger than" message below, like 4294967296 does.
            v = ~0ull;
        }
        if (v > 0xFFFFFFFFull)
            Fail("REG_DWORD data \"" + text + "\" is larger than 0xffffffff.");
        const DWORD d = static_cast<DWORD>(v);
        // The four bytes are in the host's order, the same order in which FormatData copies them
        // back.
        return std::string(reinterpret_cast<const char*>(&d), sizeof(d));
    }
    default:
    {
        std::string out;
        // With an even length and only hex digits, stoi below cannot throw. Empty text passes and
        // gives data of zero length.
        if (text.size() % 2 ||
            text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
            Fail("Invalid hex data \"" + text + "\": give pairs of hex digits.");
        for (size_t i = 0; i < text.size(); i += 2)
            out += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
        return out;
    }
    }
}

void PrintValue(const std::string& name, DWORD type, const std::string& data)
{
    std::cout << "    " << (name.empty() ? "(Default)" : name) << "    " << TypeName(type) << "    "
              << FormatData(type, data) << "\n";
}

// Reads the value at index, and returns false once there are no more. Callers count up from 0;
// other errors end the tool.
bool ReadValue(HKEY key, DWORD index, std::string& name, DWORD& type, std::string& data)
{
    for (DWORD nameSize = 256, dataSize = 1024;;)
    {
        std::vector<char> n(nameSize);
        std::vector<BYTE> d(dataSize);
        // Both go in as the room available and come back as the sizes used, so they are set afresh
        // for every attempt.
        DWORD cch = nameSize, cb = dataSize;
        const LONG rc = RegEnumValue(key, index, n.data(), &cch, &type, d.data(), &cb);
        if (rc == ERROR_NO_MORE_ITEMS)
            return false;
        if (rc == ERROR_MORE_DATA)
        {
            // The name buffer at least doubles, so a retry makes progress even if the call reports
            // no larger name size. The data buffer grows to the size reported and never shrinks.
            nameSize = std::max(nameSize * 2, cch + 1);
            dataSize = std::max(dataSize, cb);
            continue;
        }
        if (rc != ERROR_SUCCESS)
            Fail(rc);
        name.assign(n.data(), cch);
        data.assign(reinterpret_cast<const char*>(d.data()), cb);
        return true;
    }
}

std::vector<std::string> SubKeys(HKEY key)
{
    // The view only borrows the caller's handle. Detach must run before Fail can throw, or the
    // view's destructor would still hold a handle that belongs to the caller.
    CRegKey view(key);
    std::vector<std::string> names;
    const LONG rc = view.EnumSubKeys(names);
    view.Detach();
    if (rc != ERROR_SUCCESS)
        Fail(rc);
    return names;
}

// Prints one key (its values, or only the named one) and its subkeys or, with recursive,
// their whole trees; the number of values printed.
size_t QueryKey(HKEY key, const std::string& fullName, const std::optional<std::string>& only,
                bool recursive)
{
    size_t found = 0;
    std::string name, data;
    DWORD type = REG_NONE;
    std::cout << "\n" << fullName << "\n";
    // One named value is read directly: a missing one is an error here, and the subkeys are not
    // listed. A recursive search takes the loop below instead, where a key without the value is
    // normal.
    if (only && !recursive)
    {
        std::vector<BYTE> buffer(1024);
        DWORD cb = static_cast<DWORD>(buffer.size());
        LONG rc = RegQueryValueEx(key, only->c_str(), &type, buffer.data(), &cb);
        if (rc == ERROR_MORE_DATA)
        {
            // cb now holds the size the value needs, so the second read gets a buffer that fits.
            buffer.resize(cb);
            rc = RegQueryValueEx(key, only->c_str(), &type, buffer.data(), &cb);
        }
        if (rc != ERROR_SUCCESS)
            Fail(rc);
        PrintValue(*only, type, std::string(reinterpret_cast<const char*>(buffer.data()), cb));
        return 1;
    }
    // Value names are compared without regard to case. Without a name every value counts as a
    // match.
    for (DWORD i = 0; ReadValue(key, i, name, type, data); ++i)
        if (!only || EqualNoCase(name, *only))
        {
            PrintValue(name, type, data);
            ++found;
        }
    for (const auto& sub : SubKeys(key))
    {
        const std::string subName = fullName + '\\' + sub;
        if (!recursive)
        {
            std::cout << subName << "\n";
            continue;
        }
        // Each level keeps its key open while its subtree is printed, so the handles open at once
        // grow with the depth. A subkey that cannot be opened ends the whole query.
        CRegKey child;
        const LONG rc = child.Open(key, sub, KEY_READ);
        if (rc != ERROR_SUCCESS)
            Fail(rc);
        found += QueryKey(child, subName, only, true);
    }
    return found;
}

CRegKey OpenKey(const SKeyName& k, REGSAM sam)
{
    CRegKey key;
    const LONG rc = key.Open(k.root, k.path, sam);
    if (rc != ERROR_SUCCESS)
        Fail(rc);
    return key;
}

int Query(const std::vector<std::string>& args)
{
    if (args.size() < 2)
        Syntax("QUERY needs a key.");
    const SKeyName k = ParseKey(args[1]);
    const COptions o(args, 2, {{"v", true}, {"ve", false}, {"s", false}});
    const auto only = ValueName(o);
    CRegKey key = OpenKey(k, KEY_READ);
    const size_t found = QueryKey(key, k.Full(), only, o.Has("s"));
    // The total is printed even when it is 0. Only a search for a named value then fails, so a
    // script can tell from the exit code that nothing matched; a plain recursive listing of empty
    // keys succeeds.
    if (o.Has("s"))
    {
        std::cout << "End of search: " << found << " match(es) found.\n";
        if (only && !found)
            Fail(ERROR_FILE_NOT_FOUND);
    }
    return 0;
}

int Add(const std::vector<std::string>& args)
{
    if (args.size() < 2)
        Syntax("ADD needs a key.");
    const SKeyName k = ParseKey(args[1]);
    const COptions o(
        args, 2, {{"v", true}, {"ve", false}, {"t", true}, {"s", true}, {"d", true}, {"f", false}});
    const auto name = ValueName(o);
    DWORD type = REG_SZ;
    if (o.Has("t"))
    {
        // Type names are accepted in any case: "reg_dword" is looked up as "REG_DWORD". The error
        // message repeats the type as typed.
        std::string upper = o.Get("t");
        for (char& c : upper)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        const auto found = TypeNames().find(upper);
        if (found == TypeNames().end())
            Fail("Invalid value type \"" + o.Get("t") + "\".");
        type = found->second;
    }
    // An empty separator would match at every position and could not split anything.
    if (o.Has("s") && (type != REG_MULTI_SZ || o.Get("s").empty()))
        Syntax("/s gives the separator of REG_MULTI_SZ data.");
    if (!name && (o.Has("t") || o.Has("d")))
        Syntax("/t and /d need /v or /ve.");
    // Runs before the key is created, so bad data leaves the registry unchanged. Without /d the
    // text is empty: REG_SZ stores just its terminator, while REG_DWORD fails for want of digits.
    // The default separator is the two characters backslash and zero, not a NUL.
    const std::string data = ParseData(type, o.Get("d"), o.Has("s") ? o.Get("s") : "\\0");
    if (k.path.empty())
        Fail("Invalid key name.");
    CRegKey key;
    LONG rc = key.Create(k.root, k.path, KEY_READ | KEY_WRITE);
    if (rc != ERROR_SUCCESS)
        Fail(rc);
    // Without /v or /ve the command only makes sure the key exists.
    if (name)
    {
        // The order of the tests matters: /f skips the lookup, and the question comes only when a
        // value is really there. A refusal leaves the old data in place.
        if (!o.Has("f") &&
            RegQueryValueEx(key, name->c_str(), nullptr, nullptr, nullptr) == ERROR_SUCCESS &&
            !Confirm("Value " + (name->empty() ? std::string("(Default)") : *name) +
                     " exists, overwrite"))
            Fail(ERROR_CANCELLED);
        rc = RegSetValueEx(key, name->c_str(), type, reinterpret_cast<const BYTE*>(data.data()),
                           static_cast<DWORD>(data.size()));
        if (rc != ERROR_SUCCESS)
            Fail(rc);
    }
    std::cout << "The operation completed successfully.\n";
    return 0;
}

// Deletes a key with its whole tree (the API removes only leaves).
LONG DeleteTree(HKEY parent, const std::string& path)
{
    {
        // The inner block destroys this key object before RegDeleteKey runs on the same path
        // below.
        CRegKey key;
        LONG rc = key.Open(parent, path, KEY_READ | DELETE);
        if (rc != ERROR_SUCCESS)
            return rc;
        // The names are collected before anything is deleted, since removing keys during an
        // enumeration would shift the indexes still to come.
        std::vector<std::string> subs;
        if ((rc = key.EnumSubKeys(subs)) != ERROR_SUCCESS)
            return rc;
        // Children go first: for A with subkeys B and C the order is B, C, A. The first failure
        // stops the walk, and subtrees already deleted stay deleted.
        for (const auto& s : subs)
            if ((rc = DeleteTree(key, s)) != ERROR_SUCCESS)
                return rc;
    }
    return RegDeleteKey(parent, path);
}

int Delete(const std::vector<std::string>& args)
{
    if (args.size() < 2)
        Syntax("DELETE needs a key.");
    const SKeyName k = ParseKey(args[1]);
    const COptions o(args, 2, {{"v", true}, {"ve", false}, {"va", false}, {"f", false}});
    const auto name = ValueName(o);
    if (name && o.Has("va"))
        Syntax("Use /v, /ve or /va, one of them.");
    if (name || o.Has("va"))
    {
        CRegKey key = OpenKey(k, KEY_READ | KEY_SET_VALUE);
        // A missing value is reported before the question, so nobody confirms a deletion that
        // cannot happen.
        if (name && RegQueryValueEx(key, name->c_str(), nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            Fail(ERROR_FILE_NOT_FOUND);
        const std::string what = name ? (name->empty() ? "(Default)" : *name) : "all values";
        if (!o.Has("f") && !Confirm("Delete the registry value " + what + " of " + k.Full()))
            Fail(ERROR_CANCELLED);
        // A named value becomes a list of one, so both forms share the loop below. With /va on a
        // key without values the list is empty and the command succeeds.
        std::vector<std::string> names;
        if (name)
            names.push_back(*name);
        else if (const LONG rc = key.EnumValueNames(names); rc != ERROR_SUCCESS)
            Fail(rc);
        // Values are deleted one by one; if one fails, those before it are already gone.
        for (const auto& n : names)
            if (const LONG rc = key.DeleteValue(n.c_str()); rc != ERROR_SUCCESS)
                Fail(rc);
    }
    else
    {
        // With an empty path the tree walk would start at the root itself and delete everything
        // below it.
        if (k.path.empty())
            Fail("Invalid key name.");
        OpenKey(k, KEY_READ); // a missing key is an error before any question
        if (!o.Has("f") && !Confirm("Permanently delete the registry key " + k.Full()))
            Fail(ERROR_CANCELLED);
        if (const LONG rc = DeleteTree(k.root, k.path); rc != ERROR_SUCCESS)
            Fail(rc);
    }
    std::cout << "The operation completed successfully.\n";
    return 0;
}

// Serves both operations, told apart by load. The counts include the operation's own name, so
// "load KEY FILE" has three arguments. They must match exactly, which also refuses switches.
int Load(const std::vector<std::string>& args, bool load)
{
    if (args.size() != (load ? 3u : 2u))
        Syntax(load ? "LOAD needs a key and a file." : "UNLOAD needs a key.");
    const SKeyName k = ParseKey(args[1]);
    const LONG rc = load ? RegLoadKey(k.root, k.path, args[2]) : RegUnLoadKey(k.root, k.path);
    if (rc != ERROR_SUCCESS)
        Fail(rc);
    std::cout << "The operation completed successfully.\n";
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    try
    {
        // Help is given only when it is the sole argument; after an operation, "/?" is parsed like
        // any other argument.
        if (args.size() == 1 && (args[0] == "/?" || args[0] == "-?" || args[0] == "--help"))
        {
            std::cout << USAGE;
            return 0;
        }
        if (args.empty())
            Syntax("Give an operation.");
        // Operations match in any case. Each handler gets the full list, with the operation still
        // at index 0 and the key at index 1.
        const std::string op = CaseFold(args[0]);
        if (op == "query")
            return Query(args);
        if (op == "add")
            return Add(args);
        if (op == "delete")
            return Delete(args);
        if (op == "load")
            return Load(args, true);
        if (op == "unload")
            return Load(args, false);
        Syntax("Unknown operation \"" + args[0] + "\".");
    }
    catch (const SFailure& f)
    {
        // Errors go to stderr, apart from the query output on stdout. Lines printed before a
        // failure remain, so scripts must look at the exit code.
        std::cerr << "ERROR: " << f.text << "\n";
        return 1;
    }
}
