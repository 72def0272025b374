// Makes chosen writes to the machine hive fail for real: a trigger in the hive's database
// aborts the insert or delete of a key or value of a given (folded) name, as a failing
// disk would.
// Reads and every other write go on as before; the trigger is dropped at the end.
#pragma once

#include "platform/base/Errors.h"
#include "platform/registry/Hive.h"
#include "platform/registry/Registry.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

class CHiveFault
{
  public:
    // event "INSERT" or "DELETE"; table "keys" or "vals"; fold the folded name.
    CHiveFault(const std::string& event, const char* table, const std::string& fold)
    {
        // The hive file exists once anything was written.
        CRegKey touch;
        EXPECT_EQ(touch.Create(HKEY_LOCAL_MACHINE, "SOFTWARE"), ERROR_SUCCESS);
        EXPECT_EQ(sqlite3_open(GetMachineHivePath().c_str(), &m_db), SQLITE_OK);
        const std::string row = event == "DELETE" ? "OLD" : "NEW";
        const std::string sql = "CREATE TRIGGER test_fault BEFORE " + event + " ON " + table +
                                " WHEN " + row + ".fold = '" + fold +
                                "' BEGIN SELECT RAISE(ABORT, 'injected fault'); END;";
        EXPECT_EQ(sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
            << sqlite3_errmsg(m_db);
    }
    ~CHiveFault()
    {
        sqlite3_exec(m_db, "DROP TRIGGER IF EXISTS test_fault;", nullptr, nullptr, nullptr);
        sqlite3_close(m_db);
    }
    CHiveFault(const CHiveFault&) = delete;
    CHiveFault& operator=(const CHiveFault&) = delete;

  private:
    sqlite3* m_db = nullptr;
};
