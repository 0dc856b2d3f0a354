// The S3 test servers for tests of every layer: where they listen, their test
// credentials, fresh buckets, and servers of a test's own (for HTTPS, or to
// stop and restart under a client).
//
// There are two. s3rver is quick and lenient: it checks no signature and
// ignores customer keys. radosgw (the RADOS Gateway of a one-node Ceph
// cluster) checks what a real service checks. The CTest fixtures "s3server"
// and "rgwserver" (tests/CMakeLists.txt) start them; a test program that
// needs one is made with dvk_add_test(... SERVER s3server), each test begins
// with DVK_REQUIRE_S3_SERVER(endpoint), which gives the server its
// program runs over: s3rver, or radosgw in the second run of the programs
// that CTest runs over both (dvk_add_test's RADOSGW).
#ifndef DVK_TESTS_SUPPORT_S3_TEST_SERVER_H
#define DVK_TESTS_SUPPORT_S3_TEST_SERVER_H

#include "test_temp_dir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace TXC {
namespace test {

enum class S3ServerKind { kS3rver, kRadosgw };

// The server this process's tests run over: radosgw when the environment
// variable DVK_TEST_S3_SERVER is "radosgw", else s3rver.
S3ServerKind TestServerKind();

struct S3Endpoint {
    S3ServerKind kind = S3ServerKind::kS3rver;
    std::string host;    // "127.0.0.1:PORT"
    bool https = false;
    std::string ca_pem;  // with https: the certificate the server presents
    // The server's test user. Test configuration only: no library code knows it.
    std::string access_key;
    std::string secret_key;
};

enum class S3ServerState {
    kReady,
    kUnavailable,  // the server cannot run here, outside CI: the test skips
    kMissing,      // the fixture did not run: the test fails
};

// The shared server of the kind that its fixture started; `why` explains any
// other state.
S3ServerState SharedS3Server(S3ServerKind kind, S3Endpoint* endpoint, std::string* why);

// The endpoint of a server of the kind at `host` ("127.0.0.1:PORT"), with the
// kind's test keys, for a process that was told only where the server is.
S3Endpoint EndpointAt(S3ServerKind kind, const std::string& host);

// Creates a bucket of a new name beginning with `stem` (lower-case letters,
// digits and '-'); returns its name, or "" with a test failure recorded.
std::string CreateBucket(const S3Endpoint& endpoint, const std::string& stem);

// A plain signed request through libcurl, independent of the code under test.
// `target` is the encoded path and query, e.g. "/bucket/key".
struct RawResponse {
    long http_code = 0;  // 0: no answer
    std::string headers;  // the header lines of the answer
    std::string body;

    // The value of a header of the answer (any case); "" when absent.
    std::string Header(const std::string& name) const;
};
RawResponse RawRequest(const S3Endpoint& endpoint, const std::string& method, const std::string& target,
                       const std::string& body = std::string());

// The keys of `bucket` under `prefix`, in the order of one listing of up to
// 1000 keys, through RawRequest; none when the listing fails.
std::vector<std::string> ListKeys(const S3Endpoint& endpoint, const std::string& bucket,
                                  const std::string& prefix = std::string());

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

// A server of the test's own, started in a state directory of its own and
// stopped by its pid when the object goes: an s3rver (scripts/s3server-start.sh),
// which serves HTTPS when given a key and certificate file; or another gateway
// of the shared radosgw cluster (scripts/rgw-start.sh --gateway-of), which
// serves the cluster's data on a port of its own. A test may take it away and
// bring it back under its clients: Stop and Restart keep its port and its
// data, Freeze and Thaw leave it listening but unanswering in between.
class OwnS3Server {
public:
    explicit OwnS3Server(S3ServerKind kind);
    // An s3rver serving HTTPS.
    OwnS3Server(const std::string& key_file, const std::string& cert_file);
    ~OwnS3Server();
    OwnS3Server(const OwnS3Server&) = delete;
    OwnS3Server& operator=(const OwnS3Server&) = delete;

    S3ServerState state() const { return m_state; }
    const std::string& why() const { return m_why; }
    const S3Endpoint& endpoint() const { return m_endpoint; }

    // Stops the server, keeping its port and data for Restart.
    bool Stop();
    // Starts the stopped (or running) server again on the same port over the
    // same data; false when it did not come up there.
    bool Restart();
    // SIGSTOP and SIGCONT of the server's process.
    bool Freeze();
    bool Thaw();

    // What the server holds of object `key` of `bucket` (a key of plain
    // characters): "" while it holds nothing of it; otherwise a stamp that
    // changes whenever the server begins to store new bytes for it. s3rver
    // writes an object into its file in place, so its stamp changes as soon as
    // a PUT begins; radosgw shows an object only once it is whole.
    std::string ObjectStamp(const std::string& bucket, const std::string& key) const;
    // The keys of `bucket` under `prefix` (plain characters, ending in "/"),
    // at any depth, that end in `suffix`, as far as the server shows them
    // (s3rver: also an object it is still storing), at one look.
    std::vector<std::string> KeysEndingIn(const std::string& bucket, const std::string& prefix,
                                          const std::string& suffix) const;

private:
    void Start(const std::vector<std::string>& extra_args);
    std::vector<std::string> Script(const char* which) const;
    bool Signal(int signal) const;
    std::string DataDir() const;

    S3ServerKind m_kind;
    TempDir m_stateDir;
    std::vector<std::string> m_tlsArgs;
    S3ServerState m_state = S3ServerState::kMissing;
    std::string m_why;
    S3Endpoint m_endpoint;
};

}  // namespace test
}  // namespace TXC

// Fails the test when the fixture did not run, skips it when the server cannot
// run here (outside CI), and fills `endpoint` with the server this process's
// tests run over otherwise.
#define DVK_REQUIRE_S3_SERVER(endpoint)                                                                  \
    do {                                                                                                 \
        std::string dvk_s3_why;                                                                          \
        switch (::TXC::test::SharedS3Server(::TXC::test::TestServerKind(), &(endpoint), &dvk_s3_why)) { \
            case ::TXC::test::S3ServerState::kReady:                                                     \
                break;                                                                                   \
            case ::TXC::test::S3ServerState::kUnavailable:                                               \
                GTEST_SKIP() << dvk_s3_why;                                                              \
            case ::TXC::test::S3ServerState::kMissing:                                                   \
                FAIL() << dvk_s3_why;                                                                    \
        }                                                                                                \
    } while (0)

// Skips a test in the radosgw run of its program, which would only repeat it:
// it needs no server, or one of its own of a kind it names.
#define DVK_ONLY_IN_S3RVER_RUN()                                                        \
    do {                                                                                \
        if (::TXC::test::TestServerKind() != ::TXC::test::S3ServerKind::kS3rver) {      \
            GTEST_SKIP() << "runs once, in the s3rver run of its program";             \
        }                                                                               \
    } while (0)

#endif  // DVK_TESTS_SUPPORT_S3_TEST_SERVER_H
