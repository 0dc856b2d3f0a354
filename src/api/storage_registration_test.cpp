// Registration goes to the process-wide IO device registry: every test runs
// in a process of its own (one CTest entry per test).
#include "storage_registration.h"

#include "api_test_util.h"
#include "config_test_util.h"
#include "io_device_manager.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

const char kImagePath[] = "/b1/images/x";
// The endpoint of ValidStorageInfo, ":" and the bucket of kImagePath.
const char kUnitPath[] = "127.0.0.1:9000:/b1";
const char kCert[] = "-----BEGIN CERTIFICATE-----\nMIIBszCCAVmgAwIBAgIU\n-----END CERTIFICATE-----\n";
// The WARN text readCert logs when the certificate file cannot be opened.
const char kNoCert[] = "the cert file is not exist.";

class StorageRegistrationTest : public ConfigFixture {
protected:
    void SetUp() override
    {
        ConfigFixture::SetUp();
        // Each test starts with a readable certificate in its own directory.
        std::ofstream(CertPath()) << kCert;
    }

    std::string CertPath() const
    {
        return m_dir / "ca.pem";
    }
    // Looks up the unit the registry resolves for a path; a path under no registered unit gives an
    // empty path_prefix, as the tests below check.
    static IODeviceInfo UnitOf(const std::string& path)
    {
        return IODeviceManager::GetInstance().GetDeviceInfo(path);
    }

    dvkBackendStorageInfo m_info = ValidStorageInfo();
};

// None leaves certPath null, Missing names a file that is never created, and Readable names the
// file SetUp wrote.
enum class Cert { None, Missing, Readable };

TEST_F(StorageRegistrationTest, DescriptionFieldsFollowProtocolAndCertificate)
{
    const std::string missing = m_dir / "missing.pem";
    const std::string readable = CertPath();
    const struct {
        int isHttps;
        Cert cert;
        BrickProtocol protocol;
    } rows[] = {
        {0, Cert::None, BrickProtocolHttp},     {1, Cert::None, BrickProtocolHttps},
        {0, Cert::Missing, BrickProtocolHttp},  {1, Cert::Missing, BrickProtocolHttps},
        {0, Cert::Readable, BrickProtocolHttp}, {1, Cert::Readable, BrickProtocolHttps},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << "isHttps " << row.isHttps << ", cert " << static_cast<int>(row.cert));
        dvkBackendStorageInfo info = ValidStorageInfo();
        info.storageInfo.s3StorageInfo.isHttps = row.isHttps;
        // The string must outlive the fill, since certPath only points into its buffer.
        std::string certPath = row.cert == Cert::Missing ? missing : readable;
        info.storageInfo.s3StorageInfo.certPath = row.cert == Cert::None ? nullptr : &certPath[0];
        (void)NewRecords();

        // A plain BrickData is enough here because nothing is registered.
        BrickData brick;
        fillBrickData(kImagePath, &info, brick);

        ASSERT_EQ(brick.path_size(), 1);
        EXPECT_EQ(brick.path(0), kUnitPath);
        ASSERT_EQ(brick.type_size(), 1);
        EXPECT_EQ(brick.type(0), BrickTypeS3);
        // Also pins the numeric value of BrickTypeS3.
        EXPECT_EQ(brick.type(0), 7);
        ASSERT_EQ(brick.protocol_size(), 1);
        EXPECT_EQ(brick.protocol(0), row.protocol);
        ASSERT_EQ(brick.username_size(), 1);
        EXPECT_EQ(brick.username(0), "access-key");
        ASSERT_EQ(brick.passwd_size(), 1);
        EXPECT_EQ(brick.passwd(0), "secret-key");
        if (row.cert == Cert::Readable) {
            ASSERT_EQ(brick.cert_size(), 1);
            EXPECT_EQ(brick.cert(0), kCert);
        } else {
            EXPECT_EQ(brick.cert_size(), 0);
        }
        // Only the missing-certificate rows log the WARN line, because the earlier NewRecords call
        // set aside the lines of previous rows.
        EXPECT_EQ(HasLine(NewRecords(), "WARN", kNoCert, 0), row.cert == Cert::Missing);
    }
}

TEST_F(StorageRegistrationTest, UnitOfTheBucketCarriesTheAccess)
{
    // Bucket and port of the description are not read: the image path names the bucket.
    strcpy(m_info.storageInfo.s3StorageInfo.bucket, "b2");
    // A non-default port and HTTPS show which description fields reach the unit.
    m_info.storageInfo.s3StorageInfo.port = 443;
    m_info.storageInfo.s3StorageInfo.isHttps = 1;
    std::string certPath = CertPath();
    m_info.storageInfo.s3StorageInfo.certPath = &certPath[0];

    ASSERT_TRUE(initBrickData(kImagePath, &m_info));

    // Any path under the bucket resolves to the unit, here an image other than the one registered.
    const IODeviceInfo unit = UnitOf("127.0.0.1:9000:/b1/images/other");
    EXPECT_EQ(unit.path_prefix, kUnitPath);
    EXPECT_EQ(unit.user_name, "access-key");
    EXPECT_EQ(unit.password, "secret-key");
    EXPECT_TRUE(unit.using_https);
    EXPECT_EQ(unit.cert, kCert);
    EXPECT_TRUE(HasLine(Records(), "DEBUG", "register brick instance success.", 0));
}

TEST_F(StorageRegistrationTest, MissingCertificateStillRegistersWithoutOne)
{
    std::string certPath = m_dir / "missing.pem";
    m_info.storageInfo.s3StorageInfo.certPath = &certPath[0];

    // Still succeeds, because a missing certificate only logs a warning.
    ASSERT_TRUE(initBrickData(kImagePath, &m_info));

    const IODeviceInfo unit = UnitOf(kUnitPath);
    EXPECT_EQ(unit.path_prefix, kUnitPath);
    EXPECT_FALSE(unit.using_https);
    EXPECT_EQ(unit.cert, "");
    EXPECT_TRUE(HasLine(Records(), "WARN", kNoCert, 0));
}

TEST_F(StorageRegistrationTest, EveryCallAddsOneRegistration)
{
    ASSERT_TRUE(initBrickData(kImagePath, &m_info));
    // A second image in the same bucket gives the same unit path, so the same unit is registered a
    // second time.
    ASSERT_TRUE(initBrickData("/b1/images/y", &m_info));  // the same bucket

    // One unregister leaves the second registration in place; only the second unregister removes
    // the unit.
    IODeviceManager::GetInstance().UnregisterIODevice(kUnitPath);
    EXPECT_EQ(UnitOf(kUnitPath).path_prefix, kUnitPath);
    IODeviceManager::GetInstance().UnregisterIODevice(kUnitPath);
    EXPECT_EQ(UnitOf(kUnitPath).path_prefix, "");
}

TEST_F(StorageRegistrationTest, FullPathRegistersTheBucketAndNamesTheImage)
{
    const struct {
        const char* imagePath;
        const char* unitPath;
    } rows[] = {
        {"/b1/images/x", kUnitPath},
        {"/b1", "127.0.0.1:9000:"},  // no bucket: the unit is the endpoint's
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.imagePath);
        std::string fullPath;
        ASSERT_EQ(getFullPath(row.imagePath, &m_info, fullPath), 0);
        EXPECT_EQ(fullPath, std::string("127.0.0.1:9000:") + row.imagePath);
        // For "/b1" the bucket name is empty, so the unit path is the endpoint followed by ":".
        EXPECT_EQ(UnitOf(fullPath).path_prefix, row.unitPath);
        // The unit is dropped at once so that the next row starts with no unit registered.
        IODeviceManager::GetInstance().UnregisterIODevice(row.unitPath);
        EXPECT_EQ(UnitOf(fullPath).path_prefix, "");
    }
}

TEST(WipedBrickData, SecretKeysAreOverwrittenInPlace)
{
    // The key is long enough that its characters are stored outside the string object, so moving
    // to a new buffer would change data().
    const char secret[] = "a secret key too long to live inside the string object";
    WipedBrickData brick;
    dvkBackendStorageInfo info = ValidStorageInfo();
    strcpy(info.storageInfo.s3StorageInfo.sk, secret);
    fillBrickData(kImagePath, &info, brick.Get());
    const std::string& password = brick.Get().passwd(0);
    const char* bytes = password.data();

    brick.Wipe();

    EXPECT_EQ(password.data(), bytes);  // the same storage, not a fresh copy
    // Every byte becomes 0xCC and the length stays that of the key.
    EXPECT_EQ(password, std::string(strlen(secret), '\xCC'));
    // Wipe touches only the passwd entries, so the username is unchanged.
    EXPECT_EQ(brick.Get().username(0), "access-key");
}

}  // namespace
