// Between the files of the hive: the statement guard of a call.
#pragma once

#include "platform/registry/Hive.h"

#include <sqlite3.h>

// Resets a statement when the call using it ends, whatever the way out.
class CHive::CStatement
{
  public:
    explicit CStatement(sqlite3_stmt* s) : m_s(s) {}
    ~CStatement()
    {
        sqlite3_reset(m_s);
        sqlite3_clear_bindings(m_s);
    }
    CStatement(const CStatement&) = delete;
    CStatement& operator=(const CStatement&) = delete;
    operator sqlite3_stmt*() const { return m_s; }

  private:
    sqlite3_stmt* m_s;
};
