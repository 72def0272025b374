/*
 * Keeps the link between a configuration and the registry profile that holds one component's data.
 * Save writes the profile's name as a value in the configuration's key, Load reads it back into
 * m_szProfile, and Delete removes the profile and then the value. GetProfileKeyPath builds the
 * data key's path from m_szProfile, which is empty until Save or Load has run, so a derived class
 * must call one of them before it uses the path. A null or empty configuration means the global
 * profile for Save, Load and IsComponentSaved, but Delete refuses it.
 */
#include "libs/sdmextend/Component.h"

#include "libs/brennuk/Brennuk.h"
#include "libs/brennuk/SDMLog.h"
#include "libs/sdmextend/SdmFrame.h"
#include "libs/sdmextend/SdmLog.h"
#include "platform/base/Errors.h"
#include "platform/ui/Resources.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace
{
// Null becomes an empty name, and a name of 128 characters or more is cut to 127, as snprintf
// keeps room for the NUL.
void CopyName(char (&to)[SDM_NAME_SIZE], const char* from)
{
    std::snprintf(to, sizeof to, "%s", from ? from : "");
}

std::string ConfigurationKey(const char* configuration)
{
    return std::string(SDM_CONFIGURATIONS_KEY) + "\\" + configuration;
}

// Does not return, so the code after a call can rely on the key being open.
[[noreturn]] void ThrowConfigKeyMissing(const char* configuration)
{
    const std::string text =
        SdmFormat(LoadString(IDS_SDM_CONFIG_KEY_MISSING).c_str(), configuration);
    SdmMessageBox(text.c_str(), MB_ICONSTOP, __FILE__, __LINE__);
    throw 1;
}

// A profile that Delete may remove: one name below the component's key.
bool IsDeletableProfile(const std::string& profile)
{
    return !profile.empty() && profile.find('\\') == std::string::npos &&
           profile != SDM_NOT_INCLUDED;
}
} // namespace

// The registry code goes to *error on success as well as on failure, when a pointer was given.
// Unlike Load, this cuts a long name without a log line and reports a missing key or value by its
// result instead of throwing.
bool ReadConfigurationProfile(const char* configuration, const char* component,
                              std::string& profile, LONG* error)
{
    profile.clear();
    CRegKey key;
    LONG rc = key.Open(HKEY_LOCAL_MACHINE, ConfigurationKey(configuration), KEY_READ);
    if (rc == ERROR_SUCCESS)
        rc = key.QueryStringValue(component, profile);
    if (error)
        *error = rc;
    if (rc != ERROR_SUCCESS)
    {
        profile.clear();
        return false;
    }
    if (profile.size() >= SDM_NAME_SIZE)
        profile.resize(SDM_NAME_SIZE - 1);
    return true;
}

// Keeps the pointer and not a copy of the text, so the name must outlive the component and its
// copies; a string literal does.
CComponent::CComponent(const char* componentName)
    : m_pszComponent(componentName ? componentName : "")
{
    m_szConfiguration[0] = '\0';
    m_szProfile[0] = '\0';
}

// Both names start empty, so the copy needs its own Load or Save before its profile path means
// anything.
CComponent::CComponent(const CComponent& other) : m_pszComponent(other.m_pszComponent)
{
    m_szConfiguration[0] = '\0';
    m_szProfile[0] = '\0';
}

// The target keeps its own configuration, profile and component names.
CComponent& CComponent::operator=(const CComponent&)
{
    return *this;
}

CComponent::~CComponent() = default;

CComponent* CComponent::Clone() const
{
    return nullptr;
}

HKEY CComponent::GetCurrentRegRoot()
{
    return HKEY_LOCAL_MACHINE;
}

BOOL CComponent::InstallCompRegKeys(HKEY, DWORD, DWORD)
{
    return 0;
}

HWND CComponent::SetParentWnd(HWND window)
{
    return SdmSetModalWnd(window);
}

HWND CComponent::GetParentWnd()
{
    return SdmGetModalWnd();
}

int CComponent::CmpMessageBox(const char* text, UINT type, UINT)
{
    return SdmMessageBox(SdmGetModalWnd(), text, nullptr, type, nullptr, 0);
}

int CComponent::CmpMessageBox(UINT stringId, UINT type, UINT)
{
    return SdmMessageBox(SdmGetModalWnd(), stringId, nullptr, type, nullptr, 0);
}

std::string CComponent::GetProfileKeyPath() const
{
    return GetProfileKeyPath(m_szProfile);
}

std::string CComponent::GetProfileKeyPath(const char* profile) const
{
    return std::string(SDM_PRODUCT_KEY) + "\\" + m_pszComponent + "\\" + profile;
}

// Writes only the link from configuration to profile; storing the component's data is left to
// derived classes. The fields change before the registry is opened, so after a throw they can
// already name the new configuration.
BOOL CComponent::Save(const char* configuration)
{
    if (!configuration || !*configuration)
    {
        CopyName(m_szProfile, SDM_GLOBAL_PROFILE);
        m_szConfiguration[0] = '\0';
        return 1;
    }
    CopyName(m_szConfiguration, configuration);
    const std::string profile = std::string(SDM_PROFILE_PREFIX) + configuration;
    // The prefix takes 6 characters, so a configuration name of 121 gives 127 and fits, while 122
    // gives 128 and is refused. Cutting instead could make two long names share one profile.
    if (profile.size() >= SDM_NAME_SIZE)
    {
        SdmMessageBox(IDS_SDM_PROFILE_NAME_TOO_LONG, MB_ICONSTOP, __FILE__, __LINE__);
        throw 1;
    }
    CopyName(m_szProfile, profile.c_str());
    CRegKey key;
    if (key.Open(HKEY_LOCAL_MACHINE, ConfigurationKey(configuration), KEY_ALL_ACCESS) !=
        ERROR_SUCCESS)
        ThrowConfigKeyMissing(configuration);
    key.SetStringValue(m_pszComponent, profile);
    return 1;
}

// m_szProfile changes only once the value has been read, so after a throw it still holds the
// earlier profile while m_szConfiguration already names the new configuration.
BOOL CComponent::Load(const char* configuration)
{
    if (!configuration || !*configuration)
    {
        CopyName(m_szProfile, SDM_GLOBAL_PROFILE);
        m_szConfiguration[0] = '\0';
        return 1;
    }
    CopyName(m_szConfiguration, configuration);
    CRegKey key;
    LONG rc = key.Open(HKEY_LOCAL_MACHINE, ConfigurationKey(configuration), KEY_ALL_ACCESS);
    if (rc != ERROR_SUCCESS)
    {
        SDM_LOG_ERROR(ESdmLogArea::Component, "Failed to open profile key: %s. ret=0x%lX",
                      configuration, static_cast<unsigned long>(rc));
        throw 1;
    }
    std::string profile;
    rc = key.QueryStringValue(m_pszComponent, profile);
    if (rc != ERROR_SUCCESS)
    {
        SDM_LOG_ERROR(ESdmLogArea::Component,
                      "Failed to open value: '%s'. configuration=%s, error=0x%lX", m_pszComponent,
                      configuration, static_cast<unsigned long>(rc));
        throw 1;
    }
    if (profile.size() >= SDM_NAME_SIZE)
    {
        SDM_LOG_ERROR(ESdmLogArea::Component,
                      "Component name too long! Name='%s', Profile='%s', Type='%s'",
                      profile.c_str(), configuration, m_pszComponent);
        profile.resize(SDM_NAME_SIZE - 1);
    }
    CopyName(m_szProfile, profile.c_str());
    return 1;
}

BOOL CComponent::Delete(const char* configuration)
{
    // Save and Load would take this as the global profile; refusing it here keeps a missing
    // argument from removing shared data.
    if (!configuration || !*configuration)
        throw 1;
    CRegKey key;
    if (key.Open(HKEY_LOCAL_MACHINE, ConfigurationKey(configuration), KEY_ALL_ACCESS) !=
        ERROR_SUCCESS)
        ThrowConfigKeyMissing(configuration);
    std::string profile;
    key.QueryStringValue(m_pszComponent, profile);
    // An empty name would delete every profile of the component, a backslash one outside
    // it, and "<Not Included>" names no profile at all.
    if (!IsDeletableProfile(profile))
    {
        SDM_LOG_ERROR(ESdmLogArea::Component,
                      "Refused to delete profile '%s' of '%s'. configuration=%s", profile.c_str(),
                      m_pszComponent, configuration);
        throw 1;
    }
    // The data go before the value that names them: the other way round, an interruption would
    // leave a profile that its configuration no longer points to.
    RegAccessDeletePath(HKEY_LOCAL_MACHINE, GetProfileKeyPath(profile.c_str()).c_str());
    key.DeleteValue(m_pszComponent);
    return 1;
}

// Tests that the profile's key can be opened, not what is in it. A missing configuration, "<Not
// Included>" or a name that is no single key gives 0 without a throw, so this can be asked before
// Load.
BOOL CComponent::IsComponentSaved(const char* configuration)
{
    std::string profile;
    if (!configuration || !*configuration)
        profile = SDM_GLOBAL_PROFILE;
    else if (!ReadConfigurationProfile(configuration, m_pszComponent, profile) ||
             profile == SDM_NOT_INCLUDED || !IsDeletableProfile(profile))
        return 0;
    CRegKey key;
    return key.Open(HKEY_LOCAL_MACHINE, GetProfileKeyPath(profile.c_str()), KEY_READ) ==
                   ERROR_SUCCESS
               ? 1
               : 0;
}
