/*
 * Checks that LogUtils::pointerToHex writes a pointer as "0x" and lower-case hex digits without
 * zero padding, with null giving "0x0".
 */
#include "common/logging/log_utils.h"

#include <cstdint>

#include <gtest/gtest.h>

TEST(LogUtilsTest, PointersPrintInLowerCaseHexWithoutLeadingZeros)
{
    EXPECT_EQ(LogUtils::pointerToHex(nullptr), "0x0");
    EXPECT_EQ(LogUtils::pointerToHex(reinterpret_cast<const void*>(std::uintptr_t{0xABC})), "0xabc");
    EXPECT_EQ(LogUtils::pointerToHex(reinterpret_cast<const void*>(std::uintptr_t{0x7f00dead0010})), "0x7f00dead0010");
}
