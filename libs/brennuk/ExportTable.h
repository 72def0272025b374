// The library's exports with their ordinals. An ELF library exports names only; the
// ordinals are kept here as the interface's record (importers by ordinal map them to these
// names), gaps included. Brennuk.map exports exactly these names.
#pragma once

#include <array>

// Pairs one ordinal with the exact symbol name. The name points to a string literal, so it stays
// valid for the life of the program and is never freed.
struct SBrennukExport
{
    unsigned ordinal;
    const char* name;
};

// Entries stand in ascending ordinal order, but an index is not an ordinal: the numbering jumps
// from 4 to 10, so BRENNUK_EXPORTS[4] holds ordinal 10. Finding an ordinal therefore means
// comparing the ordinal fields. The array size must change with the rows, since a surplus row does
// not compile while a missing one leaves an element with ordinal 0 and a null name.
inline constexpr std::array<SBrennukExport, 47> BRENNUK_EXPORTS = {{
    {1, "BK32GetLastError"},
    {2, "BK32ClearErrorBuffer"},
    {3, "BK32SetFormatedSystemLastError"},
    {4, "BK32SetLastError"},
    {10, "RegAccessDeletePath"},
    {11, "RegAccessDeleteKey"},
    {12, "RegAccessGetValue"},
    {13, "SetFullRegAccess"},
    {14, "RegOpenAllAccessKey"},
    {15, "RegGrantAdminKeyAllAccess"},
    {16, "SDM_SetNamedSecurityInfo"},
    {17, "RegAddAccessAllowedACE_TEXT"},
    {18, "RegAddAccessAllowedACE_AUTH"},
    {19, "FileAddAccessAllowedACE_TEXT"},
    {20, "FileAddAccessAllowedACE_AUTH"},
    {21, "AddAccessAllowedACE"},
    {22, "RegSetAccessAllowedACE_SID_EX"},
    {23, "RegAddAccessAllowedACE_SID_EX"},
    {30, "RegImportFromFile"},
    {31, "RegImportFromRegistry"},
    {32, "RegExport"},
    {40, "IsMemberOfLocalAdminGroup"},
    {41, "GetTextualSid"},
    {42, "GetBinarySid"},
    {43, "GetDomianAndAccountFromTextualSID"},
    {44, "CreateSDMAccount"},
    {45, "DeleteSDMAccount"},
    {46, "Win9xInstallZORPVX"},
    {47, "AddRemoveLocalAdmin"},
    {48, "SetPrivilege"},
    {49, "RegAccessDeleteMachinePath"},
    {50, "AddToLocalAdminGrp"},
    {51, "_GetAccountSID"},
    {52, "_GetAccountSIDW"},
    {60, "SelectUserProfile"},
    {61, "UninstallSharing"},
    {62, "IsOtherLoadedUserUsingSameHIVE"},
    {63, "FindAndRenameRegData"},
    {64, "CopyRegSettings"},
    {65, "FileAddAccessAllowedACE_TEXT_SID"},
    {66, "FileAddAccessAllowedACE_AUTH_EX"},
    {67, "FileRemoveAccessAllowedACE_TEXT_SID"},
    {68, "FileRemoveAccessAllowedACE_AUTH_EX"},
    {69, "RegAddAccessAllowedACE_TEXT_SID"},
    {70, "RegAddAccessAllowedACE_AUTH_EX"},
    {71, "RegRemoveAccessAllowedACE_TEXT_SID"},
    {72, "RegRemoveAccessAllowedACE_AUTH_EX"},
}};
