// The login the tray uses on one host whose service lets anonymous logins read nothing.
// The notification centre hands it to the tray (WM_COPYDATA with TRAY_LOGIN_COPYDATA:
// host, user and password, each ended by a zero byte); the tray keeps it in memory only,
// for as long as it runs, and nothing writes it anywhere.
#pragma once

#include "platform/ui/Window.h"

#include <optional>
#include <string>

// dwData of the WM_COPYDATA block that carries a login to the tray window.
constexpr ULONG_PTR TRAY_LOGIN_COPYDATA = 1;
// The longest user name and password the service takes.
constexpr size_t TRAY_LOGIN_TEXT_MAX = 31;

class CHostLogin
{
  public:
    CHostLogin() = default;
    CHostLogin(std::string host, std::string user, std::string password);
    CHostLogin(const CHostLogin& other) = default;
    CHostLogin& operator=(const CHostLogin& other);
    ~CHostLogin();

    // A login from a block received from elsewhere: three texts that end inside it, a host
    // name that the host list could hold, a user and a password within the service's
    // limits (an empty user: back to the anonymous login). Nothing otherwise.
    static std::optional<CHostLogin> FromPacked(const void* data, size_t size);
    std::string GetPacked() const;

    const std::string& GetHost() const { return m_host; }
    const std::string& GetUser() const { return m_user; }
    const std::string& GetPassword() const { return m_password; }
    bool IsAnonymous() const { return m_user.empty(); }

  private:
    std::string m_host;
    std::string m_user;
    std::string m_password;
};

// Overwrites the text's bytes before it is let go (a password, a block that held one).
void WipeText(std::string& text);
