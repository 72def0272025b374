// A moment given by its calendar parts (UTC), as the FILETIME the console's texts start from.
#pragma once

#include "platform/base/Clock.h"

#include <gtest/gtest.h>

inline FILETIME At(WORD year, WORD month, WORD day, WORD hour, WORD minute, WORD second,
                   WORD ms = 0)
{
    SYSTEMTIME st{};
    st.wYear = year;
    st.wMonth = month;
    st.wDay = day;
    st.wHour = hour;
    st.wMinute = minute;
    st.wSecond = second;
    st.wMilliseconds = ms;
    FILETIME ft{};
    EXPECT_TRUE(SystemTimeToFileTime(&st, &ft));
    return ft;
}
