/*
 * Tests the system extended-attribute reader and writer on real files in a temporary folder, where
 * a short name is stored under "user." plus that name. Reads must give values back byte for byte,
 * also through symbolic links, and failures must carry the errno. Writes must replace earlier
 * values, including with shorter or empty ones. Each test skips when the filesystem refuses user
 * attributes.
 */
#include "osapi/extended_attributes.h"

#include <cerrno>
#include <cstring>
#include <sys/xattr.h>

#include <gtest/gtest.h>

#include "fixtures/temp_dir.h"

TEST(ExtendedAttributes, ReadsUserAttributesByTheirShortName)
{
    fixtures::TempDir dir;
    const auto file = dir / "file";
    fixtures::writeFile(file, "content");
    // The length of 13 is given explicitly, so the embedded zero byte and "tail" are part of the
    // value.
    const std::string value("{\"A\": 1}\0tail", 13);
    if (::setxattr(file.c_str(), "user.com.example.settings", value.data(), value.size(), 0) != 0)
        GTEST_SKIP() << "no user extended attributes here: " << std::strerror(errno);

    EXPECT_EQ(osapi::systemAttributeName("com.example.settings"), "user.com.example.settings");
    auto const& attributes = osapi::systemExtendedAttributes();
    // The read uses the short name only; the prefix is added as systemAttributeName shows above.
    const auto read = attributes.read(file, "com.example.settings");
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(*read, value) << "all bytes, zero bytes included";

    // Through a symbolic link.
    std::filesystem::create_symlink(file, dir / "link");
    EXPECT_EQ(attributes.read(dir / "link", "com.example.settings").value(), value);

    const auto missing = attributes.read(file, "com.example.other");
    ASSERT_FALSE(missing.has_value());
    // An absent attribute on an existing file gives ENODATA, unlike the ENOENT of an absent file
    // below.
    EXPECT_EQ(missing.error().value(), ENODATA);

    const auto noFile = attributes.read(dir / "absent", "com.example.settings");
    ASSERT_FALSE(noFile.has_value());
    EXPECT_EQ(noFile.error().value(), ENOENT);

    // Larger values are read whole (ext4 keeps up to about one block).
    const std::string large(3000, 'x');
    // The attribute is set under its full name directly, and then read back by the short name
    // "large".
    ASSERT_EQ(::setxattr(file.c_str(), "user.large", large.data(), large.size(), 0), 0) << std::strerror(errno);
    EXPECT_EQ(attributes.read(file, "large").value(), large);
}

TEST(ExtendedAttributes, WritesUserAttributesByTheirShortNameAndReplacesThem)
{
    fixtures::TempDir dir;
    const auto file = dir / "file";
    fixtures::writeFile(file, "content");
    auto const& attributes = osapi::systemExtendedAttributes();
    const std::string value("{\"a\":\"5\"}\0tail", 14);
    const auto written = attributes.write(file, "com.example.settings", value);
    // Only ENOTSUP leads to skipping; any other failure fails the next assertion.
    if (!written && written.error().value() == ENOTSUP)
        GTEST_SKIP() << "no user extended attributes here";
    ASSERT_TRUE(written.has_value()) << written.error().message();

    // Under its full name, every byte and nothing more.
    std::string raw(64, '\0');
    // The 64-byte buffer is larger than the 14-byte value, so an over-long write would show.
    const ssize_t size = ::getxattr(file.c_str(), "user.com.example.settings", raw.data(), raw.size());
    ASSERT_GE(size, 0) << std::strerror(errno);
    // Cutting to the returned size keeps the buffer's unused zero bytes out of the comparison.
    raw.resize(static_cast<std::size_t>(size));
    EXPECT_EQ(raw, value);

    // A second write replaces the value, also with a shorter or empty one,
    // and reaches the file through a symbolic link.
    std::filesystem::create_symlink(file, dir / "link");
    ASSERT_TRUE(attributes.write(dir / "link", "com.example.settings", "{}").has_value());
    EXPECT_EQ(attributes.read(file, "com.example.settings").value(), "{}");
    // An empty value is still stored, and it reads back as an empty string rather than as missing.
    ASSERT_TRUE(attributes.write(file, "com.example.settings", "").has_value());
    EXPECT_EQ(attributes.read(file, "com.example.settings").value(), "");

    const auto noFile = attributes.write(dir / "absent", "com.example.settings", "x");
    ASSERT_FALSE(noFile.has_value());
    EXPECT_EQ(noFile.error().value(), ENOENT);
}
