/*
 * Turns the numeric codes of a file request into the text shown for it. The major code indexes one
 * table and the minor code of a read or write another, and a code without an entry gets a text
 * that carries its number. The tables are constant, so calls share no changing state.
 */
#include "service/monitor/IrpNames.h"

#include <iterator>

namespace
{
// The position is the major code: entry 3 is the read, entry 14 the device control. An entry put
// in or taken out shifts each name after it. The table ends at 27, so 28 is reported as unknown.
const char* const MAJOR_NAMES[] = {
    "IRP_MJ_CREATE",
    "IRP_MJ_CREATE_NAMED_PIPE",
    "IRP_MJ_CLOSE",
    "IRP_MJ_READ",
    "IRP_MJ_WRITE",
    "IRP_MJ_QUERY_INFORMATION",
    "IRP_MJ_SET_INFORMATION",
    "IRP_MJ_QUERY_EA",
    "IRP_MJ_SET_EA",
    "IRP_MJ_FLUSH_BUFFERS",
    "IRP_MJ_QUERY_VOLUME_INFORMATION",
    "IRP_MJ_SET_VOLUME_INFORMATION",
    "IRP_MJ_DIRECTORY_CONTROL",
    "IRP_MJ_FILE_SYSTEM_CONTROL",
    "IRP_MJ_DEVICE_CONTROL",
    "IRP_MJ_INTERNAL_DEVICE_CONTROL",
    "IRP_MJ_SHUTDOWN",
    "IRP_MJ_LOCK_CONTROL",
    "IRP_MJ_CLEANUP",
    "IRP_MJ_CREATE_MAILSLOT",
    "IRP_MJ_QUERY_SECURITY",
    "IRP_MJ_SET_SECURITY",
    "IRP_MJ_POWER",
    "IRP_MJ_SYSTEM_CONTROL",
    "IRP_MJ_DEVICE_CHANGE",
    "IRP_MJ_QUERY_QUOTA",
    "IRP_MJ_SET_QUOTA",
    "IRP_MJ_PNP",
};
constexpr BYTE MJ_READ = 3;
constexpr BYTE MJ_WRITE = 4;
constexpr BYTE MJ_DEVICE_CONTROL = 0x0E;

// Minor codes of reads and writes, by code (nullptr: none).
const char* const TRANSFER_MINOR_NAMES[] = {
    "IRP_MN_NORMAL",     "IRP_MN_DPC", "IRP_MN_MDL",          "IRP_MN_MDL_DPC",
    "IRP_MN_COMPLETE",   nullptr,      "IRP_MN_COMPLETE_MDL", "IRP_MN_COMPLETE_MDL_DPC",
    "IRP_MN_COMPRESSED",
};

std::string Unknown(const char* what, unsigned code)
{
    return std::string("Unknown Irp ") + what + " code (" + std::to_string(code) + ")";
}
} // namespace

std::string GetIrpName(BYTE major, BYTE minor, DWORD, std::string* second)
{
    if (second)
    {
        // Cleared first, so a major without minor names does not leave the caller's former text
        // behind.
        second->clear();
        // The range test must precede the lookup. Minor 5 is in range but has no name, and 9 is
        // past the end: both give the unknown text.
        if (major == MJ_READ || major == MJ_WRITE)
            *second = minor < std::size(TRANSFER_MINOR_NAMES) && TRANSFER_MINOR_NAMES[minor]
                          ? TRANSFER_MINOR_NAMES[minor]
                          : Unknown("minor", minor);
        else if (major == MJ_DEVICE_CONTROL)
            *second = minor == 0 ? "User request" : "IRP_MN_SCSI_CLASS";
    }
    if (major < std::size(MAJOR_NAMES))
        return MAJOR_NAMES[major];
    return Unknown("major", major);
}
