// The process-creation device opened as the service opens it, and the walk over what a
// read returned (header only: the test programs are made of their *_test.cpp files).
#pragma once

#include "TempMachine.h"

#include "platform/base/Errors.h"
#include "platform/base/Strings.h"
#include "platform/devices/DeviceEvent.h"
#include "platform/devices/DeviceIo.h"
#include "platform/devices/ProcDet.h"

#include <cstring>
#include <gtest/gtest.h>
#include <vector>

struct CReadRecord
{
    DWORD sequence = 0;
    DWORD kind = 0;
    DWORD textLength = 0;
    std::string text;
};

// The records of a read, walked by their NULs within the bytes returned.
inline std::vector<CReadRecord> WalkRecords(const std::vector<BYTE>& buf, DWORD bytes)
{
    std::vector<CReadRecord> out;
    DWORD at = 0;
    while (at + PROCDET_RECORD_TEXT_OFFSET <= bytes)
    {
        PROCDET_RECORD_HEADER h{};
        std::memcpy(&h, buf.data() + at, sizeof h);
        std::u16string text;
        DWORD p = at + PROCDET_RECORD_TEXT_OFFSET;
        for (; p + 1 < bytes; p += 2)
        {
            const char16_t c = static_cast<char16_t>(buf[p] | (buf[p + 1] << 8));
            if (c == 0)
                break;
            text += c;
        }
        out.push_back({h.sequence, h.kind, h.textLength, Utf16ToUtf8(text)});
        at = p + 2;
    }
    return out;
}

class CDeviceTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        m_device = OpenDevice(PROCDET_DEVICE_PATH, GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_FLAG_OVERLAPPED);
        ASSERT_TRUE(m_device.IsOpen()) << GetLastError();
        const BYTE setup[PROCDET_SETUP_SIZE] = {};
        DWORD n = 0;
        ASSERT_TRUE(DeviceIoControl(m_device, IOCTL_PROCDET_SETUP, setup, sizeof setup, nullptr, 0,
                                    &n, nullptr));
        ASSERT_TRUE(
            DeviceIoControl(m_device, IOCTL_PROCDET_START, nullptr, 0, nullptr, 0, &n, nullptr));
        m_event = OpenDeviceEvent(PROCDET_EVENT_NAME);
        ASSERT_TRUE(m_event.IsOpen());
    }

    // One overlapped read into a zeroed buffer of `size` bytes, waiting for completion.
    DWORD Read(std::vector<BYTE>& buf, DWORD size = PROCDET_READ_BUFFER_SIZE)
    {
        buf.assign(size, 0);
        CEvent done(TRUE, FALSE);
        OVERLAPPED ov;
        ov.hEvent = &done;
        DWORD bytes = 0;
        if (!DeviceIoControl(m_device, IOCTL_PROCDET_READ, nullptr, 0, buf.data(), size, &bytes,
                             &ov) &&
            GetLastError() != ERROR_IO_PENDING)
            return 0;
        if (!GetOverlappedResult(m_device, &ov, &bytes, TRUE))
            return 0;
        return bytes;
    }

    // Issues an overlapped read that must wait (nothing is queued).
    void StartWaitingRead(std::vector<BYTE>& buf, CEvent& done, OVERLAPPED& ov)
    {
        buf.assign(PROCDET_READ_BUFFER_SIZE, 0);
        ov.hEvent = &done;
        DWORD bytes = 0;
        ASSERT_FALSE(DeviceIoControl(m_device, IOCTL_PROCDET_READ, nullptr, 0, buf.data(),
                                     static_cast<DWORD>(buf.size()), &bytes, &ov));
        ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    }

    CTempMachine m_machine;
    CDeviceHandle m_device;
    CWaitable m_event;
};
