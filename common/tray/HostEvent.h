// One pending event of the tray: a host and a process record text, packed as the host
// name, a zero byte, the record and a zero byte. The same packing travels to the
// notification centre in a WM_COPYDATA block.
#pragma once

#include "platform/base/Types.h"

#include <memory>
#include <string>
#include <string_view>

class CHostEvent
{
  public:
    CHostEvent(std::string_view host, std::string_view record);
    CHostEvent(const CHostEvent& other) = default;
    CHostEvent& operator=(const CHostEvent& other) = default;

    // An event from a packed block received from elsewhere: both texts must end inside
    // the block, and neither may be empty; nullptr otherwise.
    static std::unique_ptr<CHostEvent> FromPacked(const void* data, size_t size);

    const std::string& GetHost() const { return m_host; }
    const std::string& GetRecord() const { return m_record; }
    // The packed form and its size (host length + record length + 2).
    std::string GetPacked() const;
    size_t GetPackedSize() const { return m_host.size() + m_record.size() + 2; }

    // Set when the event was made; a balloon that counted it clears it.
    bool IsNew() const { return m_new; }
    void ClearNew() { m_new = false; }

  private:
    std::string m_host;
    std::string m_record;
    bool m_new = true;
};
