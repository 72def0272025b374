// A trusted signer: the signer name taken from a program file's signature.
#pragma once

#include "common/model/QVObject.h"

#include <string>
#include <string_view>

class CCertificate : public CQVObject
{
  public:
    CCertificate() = default;
    explicit CCertificate(std::string_view name) : m_name(name) {}

    const std::string& GetName() const { return m_name; }
    void SetName(std::string_view name) { m_name = name; }

    // The name alone; record breaks in it (it comes from a file's signature) are
    // replaced by blanks so that the text stays one field.
    BOOL ToString(std::string& text) const override;
    // The text up to the first tab. Always TRUE.
    BOOL FromString(std::string_view text);

  private:
    std::string m_name;
};
