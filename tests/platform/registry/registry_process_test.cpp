// Several processes on one hive: a non-root user against HKLM, a reader beside root's
// writes, two writers.
#include "RegistryTestSupport.h"
#include "TempMachine.h"

#include "platform/files/MachineRoot.h"
#include "platform/process/Accounts.h"
#include "platform/registry/Hive.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>

namespace
{
// The path is relative to HKLM. Its first part, SOFTWARE, is the single top-level key that
// MakeProductKey gives the hive, and tests below append "\\Later" to the path for a child key.
const char* const PRODUCT_KEY = "SOFTWARE\\Mervantel\\Quillorvane";

// Gives the machine hive the state the tests start from; several of them count on status being 1.
// An ASSERT leaves just this function, which must return void for it, so after a failure the
// calling test is marked failed but still runs on.
void MakeProductKey()
{
    CRegKey k;
    ASSERT_EQ(k.Create(HKEY_LOCAL_MACHINE, PRODUCT_KEY), ERROR_SUCCESS);
    ASSERT_EQ(k.SetStringValue("ApplicationPath", "C:\\Program Files\\Quillorvane"), ERROR_SUCCESS);
    ASSERT_EQ(k.SetDWORDValue("status", 1), ERROR_SUCCESS);
}

// A value whose every DWORD holds the generation that wrote it: a torn read shows.
constexpr size_t STRIPE_DWORDS = 3000; // 12 kB: several database pages
// Builds the value for one generation: the same DWORD 3000 times, 12000 bytes. Generations 7 and 8
// therefore differ in each of their DWORDs, and a mix of the two equals neither.
std::string Stripe(DWORD generation)
{
    std::string data;
    for (size_t i = 0; i < STRIPE_DWORDS; ++i)
        data += Dword(generation);
    return data;
}

// Reads the value and takes the generation from its first DWORD, then rebuilds the whole stripe
// for that number and compares. Data that begins with 8 and goes on with 7 is rebuilt as all 8 and
// fails. When the query, type or size is wrong, generation is left as the caller set it.
bool ReadStripe(HKEY key, DWORD& generation)
{
    DWORD type = 0;
    std::string data;
    if (QueryRaw(key, "Stripe", type, data) != ERROR_SUCCESS || type != REG_BINARY ||
        data.size() != STRIPE_DWORDS * 4)
        return false;
    // The size test above has to come first: it guarantees the four bytes copied here.
    std::memcpy(&generation, data.data(), 4);
    return data == Stripe(generation);
}
} // namespace

// Root makes the hive, a forked child gives up root and tries to read and change it, and then root
// looks at the hive again. The second look matters because a call could report a refusal and still
// have changed something.
TEST(RegistryProcesses, NonRootReadsMachineHiveButCannotChangeIt)
{
    CTempMachine machine;
    MakeProductKey();
    {
        CRegKey own; // root's own hive exists, and is root's alone
        ASSERT_EQ(own.Create(HKEY_CURRENT_USER, "Software"), ERROR_SUCCESS);
    }
    // A gtest assertion that fails in a forked process does not reach the parent's results. The
    // child therefore notes failures through c.Check and answers with 0 or 1, which the parent
    // compares after Wait and explains with Messages.
    CForkedChild child(
        [](CForkedChild& c)
        {
            // This has to be the first step: what follows would otherwise run as root, and the
            // refusals below would not be tested for an ordinary user.
            if (!c.Check(DropToNobody(), "cannot become nobody"))
                return 1;
            // Results are gathered with &= and not returned at once, so one run reports each check
            // that fails.
            bool ok = true;
            CRegKey product;
            ok &= c.Check(product.Open(HKEY_LOCAL_MACHINE, PRODUCT_KEY, KEY_READ) == ERROR_SUCCESS,
                          "open for reading");
            DWORD status = 0;
            std::string path;
            ok &= c.Check(product.QueryDWORDValue("status", status) == ERROR_SUCCESS && status == 1,
                          "read status");
            ok &= c.Check(product.QueryStringValue("ApplicationPath", path) == ERROR_SUCCESS &&
                              path == "C:\\Program Files\\Quillorvane",
                          "read ApplicationPath");
            DWORD subKeys = 0;
            // The expected count is 1 because MakeProductKey made nothing but SOFTWARE directly
            // below HKLM; Mervantel and Quillorvane are deeper and are not counted.
            ok &= c.Check(RegQueryInfoKey(HKEY_LOCAL_MACHINE, &subKeys, nullptr, nullptr, nullptr,
                                          nullptr) == ERROR_SUCCESS &&
                              subKeys == 1,
                          "enumerate HKLM");

            struct Refused
            {
                const char* what;
                LONG rc;
            };
            HKEY h = nullptr;
            CRegKey created;
            // The calls run in the order written while the array is being filled, and their
            // results are looked at in the loop below. A call that wrongly succeeded would thus
            // affect the ones after it, for example the deletion of status would follow a changed
            // status.
            const Refused refused[] = {
                {"open for writing", RegOpenKeyEx(HKEY_LOCAL_MACHINE, PRODUCT_KEY, KEY_WRITE, &h)},
                {"open for setting values",
                 RegOpenKeyEx(HKEY_LOCAL_MACHINE, PRODUCT_KEY, KEY_SET_VALUE, &h)},
                {"set through a read handle", product.SetDWORDValue("status", 0)},
                {"set on the root", SetRaw(HKEY_LOCAL_MACHINE, "x", REG_SZ, "y")},
                {"delete a value", product.DeleteValue("status")},
                {"create a key", created.Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\New")},
                {"create below a read handle", created.Create(product, "Sub", KEY_READ)},
                {"open existing by create for writing",
                 created.Create(HKEY_LOCAL_MACHINE, PRODUCT_KEY, KEY_WRITE)},
                {"delete a key", RegDeleteKey(HKEY_LOCAL_MACHINE, PRODUCT_KEY)},
                {"open root's own hive",
                 created.Open(HKEY_USERS, std::string(SID_LOCAL_SYSTEM) + "\\Software")},
            };
            for (const auto& r : refused)
                ok &= c.Check(r.rc == ERROR_ACCESS_DENIED,
                              std::string(r.what) + ": " + std::to_string(r.rc));
            // Loading a hive depends on a privilege of the caller and not on the rights of a key,
            // so the expected error differs from the ones in the table.
            ok &= c.Check(RegLoadKey(HKEY_LOCAL_MACHINE, "X", "/tmp/x.hive") ==
                              ERROR_PRIVILEGE_NOT_HELD,
                          "load a hive");

            // The user's own hive is writable.
            CRegKey user;
            // This creates nobody's hive file, whose owner, mode and content the parent checks
            // after the child has ended.
            ok &= c.Check(user.Create(HKEY_CURRENT_USER, "Software\\Mervantel\\Quillorvane") ==
                              ERROR_SUCCESS,
                          "create in HKCU");
            ok &= c.Check(user.SetDWORDValue("Mine", 9) == ERROR_SUCCESS, "write in HKCU");
            // The SID must follow the user the process has become, not the root user it was forked
            // from.
            ok &= c.Check(GetCurrentUserSid() == GetUserSid(NOBODY), "own SID");
            return ok ? 0 : 1;
        });
    ASSERT_TRUE(child.Started());
    ASSERT_EQ(child.Wait(), 0) << child.Messages();

    // Root now confirms that the refused calls left no trace: the key New was not created, and
    // status is neither deleted nor set to 0.
    CRegKey k;
    EXPECT_EQ(k.Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\New"), ERROR_FILE_NOT_FOUND);
    ASSERT_EQ(k.Open(HKEY_LOCAL_MACHINE, PRODUCT_KEY), ERROR_SUCCESS);
    DWORD status = 0;
    EXPECT_EQ(k.QueryDWORDValue("status", status), ERROR_SUCCESS);
    EXPECT_EQ(status, 1u);

    // The user's hive belongs to the user; root reads it through HKU.
    const std::string sid = GetUserSid(NOBODY);
    // The word struct is needed to tell the type from the function stat() called below. The empty
    // braces set the fields to zero.
    struct stat st
    {
    };
    ASSERT_EQ(stat(GetUserHivePath(sid).c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, NOBODY);
    // The mask drops the file type bits of st_mode and leaves the permissions: read and write for
    // the owner, nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(k.Open(HKEY_USERS, sid + "\\Software\\Mervantel\\Quillorvane"), ERROR_SUCCESS);
    DWORD mine = 0;
    EXPECT_EQ(k.QueryDWORDValue("Mine", mine), ERROR_SUCCESS);
    EXPECT_EQ(mine, 9u);
}

// Root rewrites one large value 150 times while a child running as nobody reads it in a loop. Two
// pipes set the order: a byte on ready says that the reader has done its first read, and the
// closing of done says that the writer has finished. Each read must be whole, and generations may
// be skipped but must not go back.
TEST(RegistryProcesses, NonRootReaderSeesWholeValuesWhileRootWrites)
{
    constexpr DWORD LAST = 150;
    CTempMachine machine;
    MakeProductKey();
    CRegKey product;
    ASSERT_EQ(product.Open(HKEY_LOCAL_MACHINE, PRODUCT_KEY, KEY_ALL_ACCESS), ERROR_SUCCESS);
    // Generation 0 is stored before the fork, so that the reader's first read already finds a
    // whole value.
    ASSERT_EQ(SetRaw(product, "Stripe", REG_BINARY, Stripe(0)), ERROR_SUCCESS);

    int ready[2], done[2];
    // Both pipes are made before the fork, since the child gets its ends by inheriting them.
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(done), 0);
    CForkedChild reader(
        [&](CForkedChild& c)
        {
            close(ready[0]);
            // The reader must give up its own copy of the write end. While a copy is open
            // anywhere, poll below does not see the pipe hang up, and the loop would not end.
            close(done[1]);
            if (!c.Check(DropToNobody(), "cannot become nobody"))
                return 1;
            // Starting last at 0 matches the stored generation 0, so generations counts the
            // changes seen after it.
            DWORD last = 0, reads = 0, generations = 0;
            bool told = false, finished = false;
            while (true)
            {
                // Once the writer has finished, one more read must show its last value.
                pollfd writerDone{done[0], POLLIN, 0};
                // A timeout of 0 makes poll look without waiting. It returns 1 once the parent has
                // closed its end, because a hang-up is reported even when only POLLIN was asked
                // for. The look comes before the read: looking afterwards could end the loop on a
                // value read just before the last write.
                finished = finished || poll(&writerDone, 1, 0) == 1;
                // Each read as the product's helpers do it: open, query, close.
                CRegKey k;
                DWORD generation = 0;
                // The checks stop at the first failure, so generation is compared only after a
                // whole read. Going from 3 to 7 passes, as the reader may miss writes; going from
                // 7 to 3 would mean that an older state came back.
                if (!c.Check(k.Open(HKEY_LOCAL_MACHINE, PRODUCT_KEY, KEY_READ) == ERROR_SUCCESS,
                             "open failed at read " + std::to_string(reads)) ||
                    !c.Check(ReadStripe(k, generation),
                             "torn or failed read " + std::to_string(reads)) ||
                    !c.Check(generation >= last, "generation went back"))
                    return 1;
                // The comparison adds 1 or 0: reads of 0, 0, 4, 9, 9 count as two generations. It
                // has to come before last is updated.
                generations += generation != last;
                last = generation;
                ++reads;
                if (!told)
                {
                    // The byte is sent after a complete read and not at the start of the child, so
                    // the writer begins only when the reader is known to work.
                    told = write(ready[1], "r", 1) == 1;
                    close(ready[1]);
                }
                if (finished)
                    break;
            }
            c.Say("reads " + std::to_string(reads) + ", generations seen " +
                  std::to_string(generations));
            return c.Check(last == LAST, "last read shows " + std::to_string(last)) ? 0 : 1;
        });
    // The parent closes the ends that the child uses. If the child dies before it sends its byte,
    // the read below then returns 0 and the test fails, where an open write end would leave it
    // waiting for ever.
    close(ready[1]);
    close(done[0]);
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1) << "reader did not start";
    close(ready[0]);
    for (DWORD g = 1; g <= LAST; ++g)
        ASSERT_EQ(SetRaw(product, "Stripe", REG_BINARY, Stripe(g)), ERROR_SUCCESS);
    // Closing the pipe is the signal itself; no byte is sent. It must come before Wait, because
    // the reader goes on until it sees it.
    close(done[1]);
    EXPECT_EQ(reader.Wait(), 0) << reader.Messages();
    // Keeps the reader's counts in the test report on success too, which shows how far reads and
    // writes really overlapped.
    RecordProperty("reader", reader.Messages());
}

// Two processes write to one key at the same time, one through a handle inherited over the fork
// and one through a handle of its own. Each writes its own 200 names and one counter, so a missing
// name or a wrong count in the end means that a write was lost.
TEST(RegistryProcesses, TwoWritersOnOneHiveLoseNothing)
{
    constexpr int VALUES = 200;
    CTempMachine machine;
    CRegKey shared; // open before fork: one child goes on using this handle
    ASSERT_EQ(shared.Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Shared", KEY_ALL_ACCESS), ERROR_SUCCESS);
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    // Makes the body of one child, with self being 0 or 1. The inner lambda copies self because
    // the parameter is gone by the time the child runs; the other names refer to locals of the
    // test, which outlive both children.
    auto writer = [&](int self)
    {
        return [&, self](CForkedChild& c)
        {
            // Each child has to close its copy of the write end, or its own copy would keep the
            // read below from reaching end of file.
            close(go[1]);
            char b;
            if (read(go[0], &b, 1) < 0) // returns at end of file: the start for both
                return 1;
            CRegKey own;
            HKEY key = shared;
            if (self == 1)
            {
                // The path is spelled in lower case, so the two writers also have to meet on one
                // key under different spellings.
                if (!c.Check(own.Open(HKEY_LOCAL_MACHINE, "software\\shared", KEY_ALL_ACCESS) ==
                                 ERROR_SUCCESS,
                             "open"))
                    return 1;
                key = own;
            }
            // A second wrapper around a handle that shared or own still holds. It has to let go of
            // it before it is destroyed, which Detach does at the end.
            CRegKey view(key);
            // The other writer's number is 1 - self: 0 gives 1 and 1 gives 0.
            const std::string me = std::to_string(self), peer = std::to_string(1 - self);
            DWORD peerSeen = 0;
            for (int i = 0; i < VALUES; ++i)
            {
                const std::string name = "W" + me + "_" + std::to_string(i);
                DWORD v = 0, count = 0;
                if (!c.Check(view.SetDWORDValue(name.c_str(), DWORD(i)) == ERROR_SUCCESS,
                             "write " + name) ||
                    !c.Check(view.SetDWORDValue(("Count" + me).c_str(), DWORD(i)) == ERROR_SUCCESS,
                             "count " + name) ||
                    !c.Check(view.QueryDWORDValue(name.c_str(), v) == ERROR_SUCCESS &&
                                 v == DWORD(i),
                             "read back " + name))
                    return 1;
                // The peer may not have written its counter yet, so a missing value is accepted.
                // Once seen, the counter may stay or grow, but not fall.
                const LONG rc = view.QueryDWORDValue(("Count" + peer).c_str(), count);
                if (rc == ERROR_SUCCESS)
                {
                    if (!c.Check(count >= peerSeen, "peer's count went back"))
                        return 1;
                    peerSeen = count;
                }
                else if (!c.Check(rc == ERROR_FILE_NOT_FOUND,
                                  "peer count read " + std::to_string(rc)))
                    return 1;
            }
            view.Detach();
            return 0;
        };
    };
    CForkedChild first(writer(0));
    CForkedChild second(writer(1));
    // Both children exist by now and wait in read. When the parent's copy of the write end is
    // closed after this, they reach end of file and start at nearly the same time.
    close(go[0]);
    close(go[1]);
    EXPECT_EQ(first.Wait(), 0) << first.Messages();
    EXPECT_EQ(second.Wait(), 0) << second.Messages();

    // The parent reads through the handle it opened before the fork and must see what both
    // children wrote. Each counter ends at 199, the last i of 200 rounds.
    for (int self = 0; self < 2; ++self)
    {
        DWORD count = 0;
        EXPECT_EQ(shared.QueryDWORDValue(("Count" + std::to_string(self)).c_str(), count),
                  ERROR_SUCCESS);
        EXPECT_EQ(count, DWORD(VALUES - 1));
        for (int i = 0; i < VALUES; ++i)
        {
            const std::string name = "W" + std::to_string(self) + "_" + std::to_string(i);
            DWORD v = 0;
            ASSERT_EQ(shared.QueryDWORDValue(name.c_str(), v), ERROR_SUCCESS) << name;
            EXPECT_EQ(v, DWORD(i));
        }
    }
    // Two writers with 200 names and one counter each make 402 values. A larger number would mean
    // that a name was stored twice.
    DWORD values = 0;
    ASSERT_EQ(RegQueryInfoKey(shared, nullptr, nullptr, &values, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(values, DWORD(2 * VALUES + 2));
}

// Checks how user ids and SIDs map to each other and to account names. The last part of a user's
// SID is the uid plus 1000, so uid 1000 ends in 2000; root has the fixed SID S-1-5-18 in place of
// one below the machine's prefix.
TEST(Accounts, SidsOfUsersAndTheirLookups)
{
    CTempMachine machine;
    const std::string prefix = GetMachineSid();
    // With a start position of 0, rfind compares at the beginning only, which makes this a test
    // for a prefix.
    ASSERT_EQ(prefix.rfind("S-1-5-21-", 0), 0u) << prefix;
    EXPECT_EQ(GetMachineSetting("MachineSid"), prefix); // kept
    EXPECT_EQ(GetUserSid(0), "S-1-5-18");
    EXPECT_EQ(GetUserSid(1000), prefix + "-2000");
    EXPECT_EQ(GetUserSid(NOBODY), prefix + "-66534");

    // For rows that are not known, uid is a filler that is not compared. The SID ending in -2000-1
    // has a valid user SID as its beginning, so a match on the beginning alone would wrongly
    // accept it.
    struct Row
    {
        std::string sid;
        bool known;
        uid_t uid;
    } rows[] = {
        {"S-1-5-18", true, 0},
        {prefix + "-2000", true, 1000},
        {prefix + "-66534", true, NOBODY},
        {prefix + "-500", false, 0},       // below the users' rids
        {"S-1-5-21-1-2-3-2000", false, 0}, // another machine's account
        {prefix + "-2000-1", false, 0},
        {"S-1-5-32-544", false, 0},
    };
    for (const auto& r : rows)
    {
        // No row expects 12345, so a call that reports success without setting uid is caught.
        uid_t uid = 12345;
        EXPECT_EQ(GetUidFromSid(r.sid, uid), r.known) << r.sid;
        if (r.known)
        {
            EXPECT_EQ(uid, r.uid) << r.sid;
        }
    }

    std::string name, domain, sid;
    ASSERT_TRUE(LookupAccountSid(GetUserSid(NOBODY), name, domain));
    EXPECT_EQ(name, "nobody");
    EXPECT_EQ(domain, GetAccountDomainName());
    ASSERT_TRUE(LookupAccountSid("S-1-5-18", name, domain));
    EXPECT_EQ(name, "SYSTEM");
    EXPECT_EQ(domain, "NT AUTHORITY");
    EXPECT_FALSE(LookupAccountSid("S-1-5-21-1-2-3-2000", name, domain));
    // The error is read straight after the failed lookup, before another call can replace it.
    EXPECT_EQ(GetLastError(), ERROR_NONE_MAPPED);

    ASSERT_TRUE(LookupAccountName("nobody", sid));
    EXPECT_EQ(sid, GetUserSid(NOBODY));
    // An account may be given with its domain, and its case does not matter. The same name under a
    // foreign domain must fail, as the OTHERPC case shows.
    ASSERT_TRUE(LookupAccountName(GetAccountDomainName() + "\\NOBODY", sid));
    EXPECT_EQ(sid, GetUserSid(NOBODY));
    ASSERT_TRUE(LookupAccountName("NT AUTHORITY\\SYSTEM", sid));
    EXPECT_EQ(sid, "S-1-5-18");
    EXPECT_FALSE(LookupAccountName("OTHERPC\\nobody", sid));
    EXPECT_FALSE(LookupAccountName("no-such-user-here", sid));

    // The domain name must be non-empty, without a dot and without the letters a to z in lower
    // case.
    const std::string domainName = GetAccountDomainName();
    EXPECT_FALSE(domainName.empty());
    EXPECT_EQ(domainName.find('.'), std::string::npos);
    for (char ch : domainName)
        EXPECT_FALSE(ch >= 'a' && ch <= 'z') << domainName;

    // Another machine root is another machine. A user that cannot store the setting
    // computes the same SID as root does (and stores) for that root.
    CTempMachine other;
    CForkedChild child(
        [](CForkedChild& c)
        {
            if (!c.Check(DropToNobody(), "drop"))
                return 1;
            // The child must ask before root does. If root had already stored the SID for this
            // root, the child would merely read it, and the check that the setting is still empty
            // would fail.
            c.Say(GetMachineSid());
            return GetMachineSetting("MachineSid").empty() ? 0 : 1;
        });
    EXPECT_EQ(child.Wait(), 0) << child.Messages();
    const std::string otherPrefix = GetMachineSid();
    EXPECT_NE(otherPrefix, prefix);
    // The newline is the one that Say puts after its text.
    EXPECT_EQ(child.Messages(), otherPrefix + "\n");
}

// Reads answered from this process's memory must still show every other process's change.
TEST(RegistryProcesses, ReadsSeeChangesMadeByAnotherProcess)
{
    CTempMachine machine;
    MakeProductKey();
    CRegKey product;
    ASSERT_EQ(product.Open(HKEY_LOCAL_MACHINE, PRODUCT_KEY, KEY_READ), ERROR_SUCCESS);
    // Runs one change in a forked child and tells whether it succeeded. The child's memory is
    // separate, so this process can learn of the change only through the hive. Holding what by
    // reference is enough, since the call waits for the child.
    auto change = [](const std::function<bool()>& what)
    {
        CForkedChild child([&](CForkedChild& c)
                           { return c.Check(what(), "change failed") ? 0 : 1; });
        return child.Wait() == 0;
    };
    // Status goes up by one in each round: round 0 reads 1 and has 2 written, round 2 reads 3 and
    // has 4 written. The key Later is missing in round 0 only, so a remembered "not found" must be
    // dropped as well as a remembered value.
    for (int round = 0; round < 3; ++round)
    {
        DWORD status = 0;
        CRegKey missing;
        // Read twice (the second from memory), then change it elsewhere.
        for (int i = 0; i < 2; ++i)
        {
            ASSERT_EQ(product.QueryDWORDValue("status", status), ERROR_SUCCESS);
            EXPECT_EQ(status, DWORD(1 + round));
            EXPECT_EQ(missing.Open(HKEY_LOCAL_MACHINE, std::string(PRODUCT_KEY) + "\\Later"),
                      round == 0 ? ERROR_FILE_NOT_FOUND : ERROR_SUCCESS);
        }
        ASSERT_TRUE(change(
            [round]
            {
                // From round 1 on the key Later exists already, and Create then just opens it.
                CRegKey k;
                return k.Open(HKEY_LOCAL_MACHINE, PRODUCT_KEY, KEY_ALL_ACCESS) == ERROR_SUCCESS &&
                       k.SetDWORDValue("status", DWORD(2 + round)) == ERROR_SUCCESS &&
                       k.Create(HKEY_LOCAL_MACHINE, std::string(PRODUCT_KEY) + "\\Later") ==
                           ERROR_SUCCESS;
            }));
    }
    DWORD status = 0;
    ASSERT_TRUE(change(
        []
        {
            // The second deletion must be refused because Mervantel still has the subkey
            // Quillorvane.
            return RegDeleteKey(HKEY_LOCAL_MACHINE, std::string(PRODUCT_KEY) + "\\Later") ==
                       ERROR_SUCCESS &&
                   RegDeleteKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Mervantel") == ERROR_ACCESS_DENIED;
        }));
    CRegKey later;
    EXPECT_EQ(later.Open(HKEY_LOCAL_MACHINE, std::string(PRODUCT_KEY) + "\\Later"),
              ERROR_FILE_NOT_FOUND);
    // The handle product was opened before the first change and is used to the end, so changes
    // must show through old handles too.
    EXPECT_EQ(product.QueryDWORDValue("status", status), ERROR_SUCCESS);
    EXPECT_EQ(status, 4u);
    ASSERT_TRUE(change(
        []
        {
            CRegKey k;
            return k.Open(HKEY_LOCAL_MACHINE, PRODUCT_KEY, KEY_ALL_ACCESS) == ERROR_SUCCESS &&
                   k.DeleteValue("status") == ERROR_SUCCESS;
        }));
    EXPECT_EQ(product.QueryDWORDValue("status", status), ERROR_FILE_NOT_FOUND);
}

// A user's hive is trusted only in a folder of its own user: another user who makes the
// folder first cannot get his file read or written as that user's hive.
TEST(RegistryProcesses, UserHivesLiveOnlyInTheirOwnersFolders)
{
    CTempMachine machine;
    MakeProductKey(); // root makes the registry folders
    const std::string victim = GetUserSid(1000);
    CForkedChild squatter(
        [&](CForkedChild& c)
        {
            if (!c.Check(DropToNobody(), "drop"))
                return 1;
            // The users' folder lets any user make entries in it, so nobody can make the folder
            // that carries the SID of uid 1000.
            const std::string folder = GetUsersHiveFolder() + "/" + victim;
            if (!c.Check(mkdir(folder.c_str(), 0700) == 0, "mkdir in the users' folder"))
                return 1;
            // The squatter's own hive works.
            CRegKey own;
            return c.Check(own.Create(HKEY_CURRENT_USER, "Software") == ERROR_SUCCESS, "own hive")
                       ? 0
                       : 1;
        });
    ASSERT_EQ(squatter.Wait(), 0) << squatter.Messages();
    CRegKey k;
    // File permissions would not stop root here. The refusal has to come from the folder belonging
    // to nobody and not to uid 1000.
    EXPECT_EQ(k.Create(HKEY_USERS, victim + "\\Software"), ERROR_ACCESS_DENIED);
    // The refusal concerns that one folder: nobody's own hive, in nobody's own folder, still opens
    // for root.
    EXPECT_EQ(k.Open(HKEY_USERS, GetUserSid(NOBODY) + "\\Software"), ERROR_SUCCESS);
}

// A user reading a machine root whose HKLM does not exist yet sees it once root made it.
TEST(RegistryProcesses, MissingMachineHiveReadsEmptyUntilMade)
{
    CTempMachine machine;
    // The byte on asked tells root that the reader has looked at the empty machine; the byte on
    // made tells the reader that the key is there.
    int made[2], asked[2];
    ASSERT_EQ(pipe(made), 0);
    ASSERT_EQ(pipe(asked), 0);
    CForkedChild reader(
        [&](CForkedChild& c)
        {
            close(made[1]);
            close(asked[0]);
            if (!c.Check(DropToNobody(), "drop"))
                return 1;
            CRegKey k;
            bool ok = c.Check(k.Open(HKEY_LOCAL_MACHINE, PRODUCT_KEY) == ERROR_FILE_NOT_FOUND,
                              "product key before it exists");
            // HKLM itself opens even though there is no hive yet, which gives the handle for the
            // refused write below.
            ok &= c.Check(k.Open(HKEY_LOCAL_MACHINE, "") == ERROR_SUCCESS, "HKLM itself");
            ok &= c.Check(k.SetDWORDValue("x", 1) == ERROR_ACCESS_DENIED, "write refused");
            char b = 0;
            // Send first, then wait: root makes the key only after it gets this byte, so the other
            // order would leave both sides waiting.
            ok &= write(asked[1], "a", 1) == 1 && read(made[0], &b, 1) == 1;
            DWORD status = 0;
            ok &= c.Check(k.Open(HKEY_LOCAL_MACHINE, PRODUCT_KEY) == ERROR_SUCCESS &&
                              k.QueryDWORDValue("status", status) == ERROR_SUCCESS && status == 1,
                          "product key after root made it");
            return ok ? 0 : 1;
        });
    // With the parent's copies of the child's ends closed, the read below returns 0 if the reader
    // dies early, and does not block.
    close(made[0]);
    close(asked[1]);
    char b = 0;
    ASSERT_EQ(read(asked[0], &b, 1), 1);
    MakeProductKey();
    ASSERT_EQ(write(made[1], "m", 1), 1);
    EXPECT_EQ(reader.Wait(), 0) << reader.Messages();
    close(made[1]);
    close(asked[0]);
}
