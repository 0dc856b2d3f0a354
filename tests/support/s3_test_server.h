// The S3 test server for tests of every layer: where it listens, its test
// credentials, fresh buckets, and a second server of a test's own (for HTTPS).
//
// The CTest fixture "s3server" (tests/CMakeLists.txt) starts the shared server;
// a test program that needs it is made with dvk_add_test(... SERVER s3server)
// and each test begins with
// DVK_REQUIRE_S3_SERVER(endpoint).
#ifndef DVK_TESTS_SUPPORT_S3_TEST_SERVER_H
#define DVK_TESTS_SUPPORT_S3_TEST_SERVER_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace TXC {
namespace test {

// s3rver's built-in account. Test configuration only: no library code knows it.
constexpr const char* kS3AccessKey = "S3RVER";
constexpr const char* kS3SecretKey = "S3RVER";

struct S3Endpoint {
    std::string host;    // "127.0.0.1:PORT"
    bool https = false;
    std::string ca_pem;  // with https: the certificate the server presents
};

enum class S3ServerState {
    kReady,
    kUnavailable,  // node is missing outside CI: the test skips
    kMissing,      // the fixture did not run: the test fails
};

// The shared server that the fixture started; `why` explains any other state.
S3ServerState SharedS3Server(S3Endpoint* endpoint, std::string* why);

// Creates a bucket of a new name beginning with `stem` (lower-case letters,
// digits and '-'); returns its name, or "" with a test failure recorded.
std::string CreateBucket(const S3Endpoint& endpoint, const std::string& stem);

// A plain signed request through libcurl, independent of the code under test.
// `target` is the encoded path and query, e.g. "/bucket/key".
struct RawResponse {
    long http_code = 0;  // 0: no answer
    std::string body;
};
RawResponse RawRequest(const S3Endpoint& endpoint, const std::string& method, const std::string& target,
                       const std::string& body = std::string());

// A directory that is removed with everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

// A TCP socket listening on 127.0.0.1 at a port the kernel chose. It accepts
// nothing by itself: a client's connection completes and then waits.
class LoopbackListener {
public:
    LoopbackListener();
    ~LoopbackListener();
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    int fd() const { return m_fd; }
    int port() const { return m_port; }

private:
    int m_fd = -1;
    int m_port = 0;
};

// Runs a program with arguments, no shell; returns its exit status (-1 when it
// could not run or was killed).
int RunCommand(const std::vector<std::string>& argv);

// Makes a throw-away self-signed certificate for 127.0.0.1 with the openssl
// tool: `dir`/`stem`.key and `dir`/`stem`.pem. False when that failed.
bool MakeTestCertificate(const std::string& dir, const std::string& stem);

std::string ReadFile(const std::string& path);

// A server of the test's own, started by scripts/s3server-start.sh in a state
// directory of its own and stopped by its pid when the object goes. With a key
// and certificate file it serves HTTPS. A test may take it away and bring it
// back under its clients: Stop and Restart keep its port and its data, Freeze
// and Thaw leave it listening but unanswering in between.
class OwnS3Server {
public:
    OwnS3Server(const std::string& key_file = std::string(), const std::string& cert_file = std::string());
    ~OwnS3Server();
    OwnS3Server(const OwnS3Server&) = delete;
    OwnS3Server& operator=(const OwnS3Server&) = delete;

    S3ServerState state() const { return m_state; }
    const std::string& why() const { return m_why; }
    const S3Endpoint& endpoint() const { return m_endpoint; }

    // Stops the server, keeping its port and data directory for Restart.
    bool Stop();
    // Starts the stopped (or running) server again on the same port over the
    // same data; false when it did not come up there.
    bool Restart();
    // SIGSTOP and SIGCONT of the server's process.
    bool Freeze();
    bool Thaw();
    // The file in which the server keeps the bytes of object `key` of
    // `bucket` (a key of plain characters), present or not.
    std::string ObjectFile(const std::string& bucket, const std::string& key) const;

private:
    bool Signal(int signal) const;

    TempDir m_stateDir;
    std::vector<std::string> m_tlsArgs;
    S3ServerState m_state = S3ServerState::kMissing;
    std::string m_why;
    S3Endpoint m_endpoint;
};

}  // namespace test
}  // namespace TXC

// Fails the test when the fixture did not run, skips it when the server cannot
// run here (node missing outside CI), and fills `endpoint` otherwise.
#define DVK_REQUIRE_S3_SERVER(endpoint)                                                    \
    do {                                                                                   \
        std::string dvk_s3_why;                                                            \
        switch (::TXC::test::SharedS3Server(&(endpoint), &dvk_s3_why)) {                   \
            case ::TXC::test::S3ServerState::kReady:                                       \
                break;                                                                     \
            case ::TXC::test::S3ServerState::kUnavailable:                                 \
                GTEST_SKIP() << dvk_s3_why;                                                \
            case ::TXC::test::S3ServerState::kMissing:                                     \
                FAIL() << dvk_s3_why;                                                      \
        }                                                                                  \
    } while (0)

#endif  // DVK_TESTS_SUPPORT_S3_TEST_SERVER_H
