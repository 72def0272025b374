// A user of the administration: name, password (kept as a hash by the user database),
// access level and description.
#pragma once

#include "common/model/QVObject.h"

#include <string>
#include <string_view>

// Access levels of the RPC interface; 3 and above is an administrator.
constexpr LONG QV_LEVEL_NONE = 0;
constexpr LONG QV_LEVEL_ADMIN = 3;

class CQVUser : public CQVObject
{
  public:
    CQVUser() = default;
    CQVUser(std::string_view name, std::string_view password, LONG level,
            std::string_view description);
    // The console's users pane builds a record from its dialog in this order.
    CQVUser(std::string_view name, std::string_view description, std::string_view password,
            LONG level);

    // Name, description, password and level.
    void Copy(const CQVUser& other);

    const std::string& GetName() const { return m_name; }
    void SetName(std::string_view name) { m_name = name; }
    const std::string& GetPassword() const { return m_password; }
    void SetPassword(std::string_view password) { m_password = password; }
    LONG GetLevel() const { return m_level; }
    void SetLevel(LONG level) { m_level = level; }
    const std::string& GetDescription() const { return m_description; }
    void SetDescription(std::string_view description) { m_description = description; }

    // A field holds a TAB, VT, CR, LF or NUL, which would split the record text.
    bool HasRecordBreak() const;

    // name TAB password TAB level TAB description; FALSE (no text) when a field holds a
    // record break.
    BOOL ToString(std::string& text) const override;
    // Fields 0 to 3 as name, password, level (plain decimal) and description; missing
    // fields keep their values, further ones are ignored. Always TRUE.
    BOOL FromString(std::string_view text);

  private:
    std::string m_name;
    std::string m_password;
    LONG m_level = 0;
    std::string m_description;
};
