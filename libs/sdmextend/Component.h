// The base of the settings components: a component saves its data as profiles under its
// own key of the product key, and each configuration names the profile it uses.
//   HKLM "SOFTWARE\Mervantel\SolvendaManager\Configurations\<configuration>": one string
//        value per component (named with the component), the profile or "<Not Included>";
//   HKLM "SOFTWARE\Mervantel\SolvendaManager\<component>\<profile>": the component's data.
// Save, Load and Delete report a missing configuration by throwing the integer 1 after a
// message or a log line; the host catches it.
#pragma once

#include "platform/base/Types.h"
#include "platform/registry/Registry.h"
#include "platform/ui/Window.h"

constexpr const char* SDM_CONFIGURATIONS_KEY =
    "SOFTWARE\\Mervantel\\SolvendaManager\\Configurations";
constexpr const char* SDM_NOT_INCLUDED = "<Not Included>";
constexpr const char* SDM_GLOBAL_PROFILE = "SDM70Global";
constexpr const char* SDM_PROFILE_PREFIX = "sdm70_";
constexpr size_t SDM_NAME_SIZE = 128; // configuration and profile names: 127 characters

// The host's progress window as the library sees it: of its operations the library calls
// only the seventh, which tells whether running browsers are to be closed for an apply.
class ISdmProgress
{
  public:
    virtual void Reserved0() {}
    virtual void Reserved1() {}
    virtual void Reserved2() {}
    virtual void Reserved3() {}
    virtual void Reserved4() {}
    virtual void Reserved5() {}
    // Non-zero: close the browsers that are running.
    virtual int CloseBrowsersRequested() = 0;

  protected:
    ~ISdmProgress() = default;
};

// The host's record of an apply; the library sets only its first field.
struct SDM_APPLY_INFO
{
    DWORD dwResult;
};

class CComponent
{
  public:
    explicit CComponent(const char* componentName);
    // A copy copies nothing of the base: derived classes copy their own data.
    CComponent(const CComponent& other);
    CComponent& operator=(const CComponent& other);
    virtual ~CComponent();

    // A new copy of the component; none in the base.
    virtual CComponent* Clone() const;
    virtual BOOL Capture() = 0;
    virtual BOOL Apply(const char* configuration, ISdmProgress* progress,
                       SDM_APPLY_INFO* applyInfo) = 0;
    // The profile of the configuration ("SDM70Global" for none); throws 1 when the
    // configuration or its value is missing. 1.
    virtual BOOL Load(const char* configuration);
    // Names the profile "sdm70_<configuration>" in the configuration's key ("SDM70Global"
    // for none); throws 1 when the name is too long or the key is missing. 1.
    virtual BOOL Save(const char* configuration);
    // Deletes the configuration's profile of this component and its value; throws 1 for
    // none, for a missing key, and for a profile name that cannot be deleted safely.
    virtual BOOL Delete(const char* configuration);

    static HKEY GetCurrentRegRoot();
    BOOL InstallCompRegKeys(HKEY key, DWORD a, DWORD b);
    static HWND SetParentWnd(HWND window);
    static HWND GetParentWnd();
    int CmpMessageBox(const char* text, UINT type, UINT unused = 0);
    int CmpMessageBox(UINT stringId, UINT type, UINT unused = 0);
    // 1 when the component has saved data for the configuration.
    BOOL IsComponentSaved(const char* configuration);

    const char* GetConfigurationName() const { return m_szConfiguration; }
    const char* GetProfileName() const { return m_szProfile; }
    const char* GetComponentName() const { return m_pszComponent; }

  protected:
    // "SOFTWARE\Mervantel\SolvendaManager\<component>\<profile>".
    std::string GetProfileKeyPath() const;
    std::string GetProfileKeyPath(const char* profile) const;

    char m_szConfiguration[SDM_NAME_SIZE];
    char m_szProfile[SDM_NAME_SIZE];
    const char* m_pszComponent;
};

// The profile a configuration names for a component (127 characters at most); false when
// the configuration's key or the value is missing.
bool ReadConfigurationProfile(const char* configuration, const char* component,
                              std::string& profile, LONG* error = nullptr);
