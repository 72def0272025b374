// The file-activity device opened as the service opens it, a reader of its records, and
// the walk over what a read returned (header only: the test programs are made of their
// *_test.cpp files).
#pragma once

#include "TempMachine.h"

#include "platform/base/Clock.h"
#include "platform/base/Errors.h"
#include "platform/base/Strings.h"
#include "platform/devices/DeviceEvent.h"
#include "platform/devices/DeviceIo.h"
#include "platform/devices/FileDet.h"
#include "platform/sync/Wait.h"

#include <chrono>
#include <cstring>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

struct CGotRecord
{
    FILEDET_LOG_RECORD header{};
    std::string name;
};

// The records of a read, walked by their lengths.
inline std::vector<CGotRecord> FileRecords(const std::vector<BYTE>& buf, DWORD bytes)
{
    std::vector<CGotRecord> out;
    for (DWORD at = 0; at + sizeof(FILEDET_LOG_RECORD) <= bytes;)
    {
        CGotRecord r;
        std::memcpy(&r.header, buf.data() + at, sizeof r.header);
        std::u16string name;
        for (DWORD p = at + FILEDET_NAME_OFFSET; p + 1 < at + r.header.length; p += 2)
        {
            const char16_t c = static_cast<char16_t>(buf[p] | (buf[p + 1] << 8));
            if (c == 0)
                break;
            name += c;
        }
        r.name = Utf16ToUtf8(name);
        out.push_back(r);
        if (r.header.length == 0)
            break;
        at += r.header.length;
    }
    return out;
}

// A volume name as the device takes it: UTF-16 with its NUL.
inline std::vector<BYTE> VolumeName(const std::string& name)
{
    std::vector<BYTE> b;
    for (const char16_t c : Utf8ToUtf16(name))
    {
        b.push_back(static_cast<BYTE>(c & 0xFF));
        b.push_back(static_cast<BYTE>(c >> 8));
    }
    b.push_back(0);
    b.push_back(0);
    return b;
}

class CFileDeviceTest : public ::testing::Test
{
  protected:
    // Opens the device, sets the client pid and attaches C:.
    void OpenFileDevice()
    {
        m_device =
            OpenDevice(FILEDET_DEVICE_PATH, GENERIC_READ | GENERIC_WRITE, 0, FILE_FLAG_OVERLAPPED);
        ASSERT_TRUE(m_device.IsOpen()) << GetLastError();
        const DWORD pid = 1234;
        DWORD n = 0;
        ASSERT_TRUE(DeviceIoControl(m_device, IOCTL_FILEDET_SET_CLIENT_PID, &pid, sizeof pid,
                                    nullptr, 0, &n, nullptr));
        ASSERT_EQ(Volume(IOCTL_FILEDET_ATTACH, "C:"), ERROR_SUCCESS);
        m_event = OpenDeviceEvent(FILEDET_EVENT_NAME);
        ASSERT_TRUE(m_event.IsOpen());
    }

    // IOCTL_FILEDET_ATTACH or _DETACH of a name: its code.
    DWORD Volume(DWORD code, const std::string& name)
    {
        const std::vector<BYTE> in = VolumeName(name);
        DWORD n = 0;
        return DeviceIoControl(m_device, code, in.data(), static_cast<DWORD>(in.size()), nullptr, 0,
                               &n, nullptr)
                   ? ERROR_SUCCESS
                   : GetLastError();
    }

    // One IOCTL_FILEDET_GET_LOG into a buffer of `size` bytes: the bytes returned, or
    // nullopt with the error.
    std::optional<DWORD> Read(std::vector<BYTE>& buf, DWORD size = FILEDET_LOG_BUFFER_SIZE)
    {
        buf.assign(size, 0xEE);
        DWORD bytes = 0;
        if (!DeviceIoControl(m_device, IOCTL_FILEDET_GET_LOG, nullptr, 0, buf.data(), size, &bytes,
                             nullptr))
            return std::nullopt;
        return bytes;
    }

    // Reads while the device's event says records wait, until `enough` holds of what came
    // or ms have passed.
    template <class F> std::vector<CGotRecord> ReadUntil(F enough, int ms = 10000)
    {
        std::vector<CGotRecord> got;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!enough(got))
        {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  end - std::chrono::steady_clock::now())
                                  .count();
            if (left <= 0 ||
                WaitForSingleObject(m_event, static_cast<DWORD>(left)) != WAIT_OBJECT_0)
                break;
            std::vector<BYTE> buf;
            const auto bytes = Read(buf);
            if (!bytes)
                break;
            for (auto& r : FileRecords(buf, *bytes))
                got.push_back(std::move(r));
        }
        return got;
    }

    CTempMachine m_machine;
    CDeviceHandle m_device;
    CWaitable m_event;
};
