/*
 * Tests of the device description and file handle types. The first test checks that a default
 * IODeviceInfo has empty text fields, no HTTPS, path-style addressing, and both the proxy and
 * speed-up settings disabled. The second sets every field to a non-default value, copy-assigns it
 * and then move-constructs from the copy, and checks that the source, the copy and the moved-to
 * object each still hold all values. The last test checks that a new DVKFileHandle has an empty
 * handle and zero part number and offset.
 */
#include "io_device.h"

#include <gtest/gtest.h>

#include <utility>

namespace {

TEST(IODeviceInfo, DefaultsDescribeAPlainPathStyleUnit)
{
    const IODeviceInfo info;
    EXPECT_TRUE(info.user_name.empty() && info.password.empty() && info.securityToken.empty());
    EXPECT_TRUE(info.path_prefix.empty() && info.cert.empty());
    EXPECT_FALSE(info.using_https);
    EXPECT_EQ(info.style, KYX_URI_STYLE_PATH);
    EXPECT_FALSE(info.HttpProxyInfo.Enable);
    EXPECT_TRUE(info.HttpProxyInfo.HostName.empty() && info.HttpProxyInfo.Port.empty());
    EXPECT_FALSE(info.SpeedUpInfo.Enable);
    EXPECT_TRUE(info.SpeedUpInfo.Method.empty());
}

// Gives every field a value that differs from its default, so a field lost in a copy or move shows
// up as a failed check.
IODeviceInfo FilledInfo()
{
    IODeviceInfo info;
    info.user_name = "ak";
    info.password = "sk";
    info.securityToken = "token";
    info.path_prefix = "[fd00::1]:9000:/bucket";
    info.cert = "-----BEGIN CERTIFICATE-----";
    info.using_https = true;
    info.style = KYX_URI_STYLE_VIRTUALHOST;
    // Aggregate order is Enable, HostName, Port, UserName, UserPassword, matching the checks in
    // ExpectFilled.
    info.HttpProxyInfo = {true, "proxy", "3128", "user", "secret"};
    info.SpeedUpInfo = {true, "bbr"};
    return info;
}

void ExpectFilled(const IODeviceInfo& info)
{
    EXPECT_EQ(info.user_name, "ak");
    EXPECT_EQ(info.password, "sk");
    EXPECT_EQ(info.securityToken, "token");
    EXPECT_EQ(info.path_prefix, "[fd00::1]:9000:/bucket");
    EXPECT_EQ(info.cert, "-----BEGIN CERTIFICATE-----");
    EXPECT_TRUE(info.using_https);
    EXPECT_EQ(info.style, KYX_URI_STYLE_VIRTUALHOST);
    EXPECT_TRUE(info.HttpProxyInfo.Enable);
    EXPECT_EQ(info.HttpProxyInfo.HostName, "proxy");
    EXPECT_EQ(info.HttpProxyInfo.Port, "3128");
    EXPECT_EQ(info.HttpProxyInfo.UserName, "user");
    EXPECT_EQ(info.HttpProxyInfo.UserPassword, "secret");
    EXPECT_TRUE(info.SpeedUpInfo.Enable);
    EXPECT_EQ(info.SpeedUpInfo.Method, "bbr");
}

TEST(IODeviceInfo, CopiesAndMovesEveryField)
{
    const IODeviceInfo info = FilledInfo();
    IODeviceInfo copy;
    // Copy assignment onto a default object, then move construction from that copy; the move
    // empties only `copy`, so `info` must still be filled.
    copy = info;
    ExpectFilled(copy);
    const IODeviceInfo moved(std::move(copy));
    ExpectFilled(moved);
    ExpectFilled(info);
}

TEST(DVKFileHandle, FreshHandleHasNoResumePoint)
{
    const DVKFileHandle handle;
    EXPECT_TRUE(handle.handle.empty());
    EXPECT_EQ(handle.partNum, 0u);
    EXPECT_EQ(handle.fileOffset, 0u);
}

}  // namespace
