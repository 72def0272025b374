/*
 * Flattens the typed value constants into one uniform table built at compile time. Overloads of
 * Row pick the registry type from the constant's struct, so a row cannot disagree with the type
 * its accessors use. The table is filled by hand: a new constant appears only once it gets a row
 * here.
 */
#include "common/registry/ProductValues.h"

#include "platform/registry/Registry.h"

#include <array>

namespace
{
namespace PV = ProductValue;

// Columns that a type does not use hold 0 or "", so defaultText is never null for a number or a
// binary.
constexpr SProductValueInfo Row(const SProductDword& v)
{
    return {v.name, REG_DWORD, v.defaultValue, "", 0};
}
constexpr SProductValueInfo Row(const SProductString& v)
{
    return {v.name, REG_SZ, 0, v.defaultText, v.maxChars};
}
constexpr SProductValueInfo Row(const SProductBinary& v)
{
    return {v.name, REG_BINARY, 0, "", v.size};
}

// In the order of the documentation of the product key.
constexpr std::array TABLE{
    Row(PV::ApplicationPath),
    Row(PV::EnableLogFile),
    Row(PV::LogPath),
    Row(PV::Status),
    Row(PV::CrashDetect),
    Row(PV::MonitorTask),
    Row(PV::StartupFlags),
    Row(PV::MonitorFlags),
    Row(PV::AllowAnonymousRead),
    Row(PV::EmailNotifyFlags),
    Row(PV::EmailNotifyFrom),
    Row(PV::EmailNotifySmtpSrv),
    Row(PV::EmailNotifySubject),
    Row(PV::EmailNotifySendList),
    Row(PV::ConfCheckStat),
    Row(PV::HostUsers),
    Row(PV::QVTrayHosts),
    Row(PV::QVTrayHostStat),
};
} // namespace

std::span<const SProductValueInfo> GetProductValueTable()
{
    // The span points into static storage and stays valid for the whole run.
    return TABLE;
}
