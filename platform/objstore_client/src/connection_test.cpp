// Initialisation, connections, TLS, timeouts, threads and nested calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kyx_test_client.h"
#include "kyx_test_hooks.h"

namespace kyx {
namespace test {
namespace {

// A loopback port on which nothing listens.
int ClosedPort() {
    // The listener is destroyed on return, so the port it held has nothing listening on it when
    // the test uses it.
    TXC::test::LoopbackListener listener;
    return listener.port();
}

TXC::test::S3Endpoint Loopback(int port) {
    return TXC::test::EndpointAt(TXC::test::S3ServerKind::kS3rver, "127.0.0.1:" + std::to_string(port));
}

// Eight threads wait at a spin barrier on `go` so that their kyx_initialize calls overlap. The
// hook then counts 11 calls: 8 threaded calls, 2 sequential ones and the one refused with flag 0.
TEST(Initialize, TwiceAndFromEightThreadsAtOnce) {
    DVK_ONLY_IN_S3RVER_RUN();
    kyx_test_reset();
    set_openssl_callback(KYX_OPENSSL_CLOSE);
    // KYX_STATUS_BUTT is the start value, so a thread that never stored a result fails the check.
    std::vector<kyx_status> results(8, KYX_STATUS_BUTT);
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (size_t i = 0; i < results.size(); ++i) {
        threads.emplace_back([&, i] {
            while (!go) {
                std::this_thread::yield();
            }
            results[i] = kyx_initialize(KYX_INIT_ALL);
        });
    }
    go = true;
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (const kyx_status status : results) {
        EXPECT_EQ(status, KYX_STATUS_OK);
    }
    EXPECT_EQ(kyx_initialize(KYX_INIT_ALL), KYX_STATUS_OK);
    EXPECT_EQ(kyx_initialize(KYX_INIT_ALL), KYX_STATUS_OK);
    EXPECT_EQ(kyx_initialize(0), KYX_STATUS_InvalidParameter);
    // 8 + 2 + 1 = 11; the refused call is counted too.
    EXPECT_EQ(kyx_test_call_count(KYX_TEST_CALL_INITIALIZE), 11u);

    // The test expects the injected failure to affect the next initialize only; the call after it
    // succeeds again.
    kyx_test_inject_status(KYX_TEST_CALL_INITIALIZE, 0, 1, KYX_STATUS_InitCurlFailed);
    EXPECT_EQ(kyx_initialize(KYX_INIT_ALL), KYX_STATUS_InitCurlFailed);
    EXPECT_EQ(kyx_initialize(KYX_INIT_ALL), KYX_STATUS_OK);
}

// With a 1000 ms connect limit, each of the five operations must end in FailedToConnect, complete
// exactly once and never reach the properties callback, and the whole run must take under 10 s.
TEST(Transport, UnreachablePortFailsToConnect) {
    DVK_ONLY_IN_S3RVER_RUN();
    TestOptions options(Loopback(ClosedPort()), "bkt");
    options.get()->request_options.connect_time = 1000;
    const auto start = std::chrono::steady_clock::now();
    // List returns a wider record; its `call` part is the one compared with the others.
    const CallRecord records[] = {Get(options.get(), "k"), Put(options.get(), "k", "data"), Head(options.get(), "k"),
                                  Delete(options.get(), "k"), List(options.get(), nullptr, nullptr, nullptr, 0).call};
    for (const CallRecord& record : records) {
        EXPECT_EQ(record.status, KYX_STATUS_FailedToConnect) << kyx_get_status_name(record.status);
        EXPECT_EQ(record.completions, 1);
        EXPECT_EQ(record.properties_calls, 0);
    }
    // A failure to connect counts as retryable.
    EXPECT_TRUE(kyx_status_is_retryable(records[0].status));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

// Here a listener exists, so the status is ConnectionFailed rather than FailedToConnect. With
// max_connected_time set to 1, the bounds of 900 ms and 5 s show that the limit is counted in
// seconds.
TEST(Transport, UnansweredRequestEndsAtTheRequestTimeLimit) {
    DVK_ONLY_IN_S3RVER_RUN();
    TXC::test::LoopbackListener listener;
    TestOptions options(Loopback(listener.port()), "bkt");
    options.get()->request_options.max_connected_time = 1;
    const auto start = std::chrono::steady_clock::now();
    const CallRecord record = Get(options.get(), "k");
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(record.status, KYX_STATUS_ConnectionFailed) << kyx_get_status_name(record.status);
    EXPECT_EQ(record.completions, 1);
    EXPECT_GE(elapsed, std::chrono::milliseconds(900));
    EXPECT_LT(elapsed, std::chrono::seconds(5));
}

// Twenty ranged gets of 1000 bytes at offsets up to 19000, all inside the 100000-byte object, plus
// twenty heads; a single thread must not open more than one connection for them.
TEST_F(BucketTest, SequentialRequestsOfAThreadShareOneConnection) {
    ASSERT_EQ(Put(options(), "k", TestBytes(100000)).status, KYX_STATUS_OK);
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(Get(options(), "k", static_cast<uint64_t>(i) * 1000, 1000).status, KYX_STATUS_OK);
        ASSERT_EQ(Head(options(), "k").status, KYX_STATUS_OK);
    }
    // None when an earlier test of this process left the thread's connection
    // open.
    EXPECT_LE(kyx_test_connection_count(), 1u);
}

// The proxy points at a closed port, so a failure to connect shows the proxy is used; clearing
// both fields makes the same get succeed directly.
TEST_F(BucketTest, ProxyOfTheOptionsIsUsed) {
    ASSERT_EQ(Put(options(), "k", "x").status, KYX_STATUS_OK);
    // `proxy` must stay alive while the options hold its c_str() pointer.
    const std::string proxy = "127.0.0.1:" + std::to_string(ClosedPort());
    options()->request_options.proxy_host = proxy.c_str();
    options()->request_options.proxy_auth = "user:password";
    EXPECT_EQ(Get(options(), "k").status, KYX_STATUS_FailedToConnect);
    options()->request_options.proxy_host = nullptr;
    options()->request_options.proxy_auth = nullptr;
    EXPECT_EQ(Get(options(), "k").status, KYX_STATUS_OK);
}

// A put whose data callback assembles the object from ranged gets of parts,
// as the assembly of part objects does.
TEST_F(BucketTest, CallsFromInsideADataCallback) {
    // The parts are over 1 MiB, one byte, empty and not a multiple of the buffer, so reads cross
    // part boundaries and meet a part with nothing to read.
    const std::vector<std::string> parts = {TestBytes(3 * 1024 * 1024), "p", "", TestBytes(2 * 1024 * 1024 + 5)};
    std::string whole;
    for (size_t i = 0; i < parts.size(); ++i) {
        ASSERT_EQ(Put(options(), "part_" + std::to_string(i), parts[i]).status, KYX_STATUS_OK);
        whole += parts[i];
    }
    size_t part = 0;
    uint64_t offset = 0;
    int nested_gets = 0;
    // Fills each upload buffer from nested ranged gets of the parts, moving `part` and `offset`
    // forward; a failed or short get returns -1 to end the put.
    const CallRecord put = PutWith(options(), "whole", whole.size(), [&](char* buffer, int size) {
        int placed = 0;
        while (placed < size && part < parts.size()) {
            const uint64_t rest = parts[part].size() - offset;
            const uint64_t length = std::min<uint64_t>(rest, static_cast<uint64_t>(size - placed));
            // An empty part gives a length of 0: no get is made, and the step below moves on to
            // the next part.
            if (length > 0) {
                const CallRecord get = Get(options(), "part_" + std::to_string(part), offset, length);
                ++nested_gets;
                if (get.status != KYX_STATUS_OK || get.data.size() != length) {
                    return -1;
                }
                std::memcpy(buffer + placed, get.data.data(), length);
                placed += static_cast<int>(length);
                offset += length;
            }
            // Moves to the next part once the current one is fully read, starting it at offset 0.
            if (offset == parts[part].size()) {
                ++part;
                offset = 0;
            }
        }
        return placed;
    });
    ASSERT_EQ(put.status, KYX_STATUS_OK);
    // The three non-empty parts each need at least one nested get.
    EXPECT_GE(nested_gets, 3);
    EXPECT_TRUE(Get(options(), "whole").data == whole);
}

// Eight threads each put and read back ten keys of their own, with sizes that differ by thread and
// index. All threads share one options record, and together they may open at most 16 connections.
TEST_F(BucketTest, EightThreadsAtOnce) {
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 10; ++i) {
                const std::string key = "t" + std::to_string(t) + "/" + std::to_string(i);
                const std::string data = TestBytes(65536 + t * 100 + i);
                if (Put(options(), key, data).status != KYX_STATUS_OK || Get(options(), key).data != data) {
                    ++failures;
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(failures, 0);
    EXPECT_LE(kyx_test_connection_count(), 16u);
}

// HTTPS through a server of the test's own with a throw-away certificate.
TEST(Tls, TheGivenCertificateIsTrustedAndNoOther) {
    DVK_ONLY_IN_S3RVER_RUN();
    // Two throw-away certificates are made: the server uses "server", and "other" serves as a
    // wrong certificate to trust.
    TempDir dir;
    ASSERT_TRUE(TXC::test::MakeTestCertificate(dir.Path(), "server"));
    ASSERT_TRUE(TXC::test::MakeTestCertificate(dir.Path(), "other"));
    TXC::test::OwnS3Server server(dir.Path() + "/server.key", dir.Path() + "/server.pem");
    if (server.state() == TXC::test::S3ServerState::kUnavailable) {
        GTEST_SKIP() << server.why();
    }
    ASSERT_EQ(server.state(), TXC::test::S3ServerState::kReady) << server.why();
    const std::string bucket = TXC::test::CreateBucket(server.endpoint(), "tls");
    ASSERT_FALSE(bucket.empty());
    TestOptions options(server.endpoint(), bucket);
    // The endpoint of this server uses HTTPS, so the checks below go through TLS.
    ASSERT_EQ(options.get()->bucket_options.protocol, KYX_PROTOCOL_HTTPS);

    ASSERT_EQ(Put(options.get(), "k", "over tls").status, KYX_STATUS_OK);
    EXPECT_EQ(Get(options.get(), "k").data, "over tls");

    // Trusting only the other certificate must fail verification and deliver no data.
    const std::string other = ReadWholeFile(dir.Path() + "/other.pem");
    options.get()->bucket_options.certificate_info = other.c_str();
    CallRecord record = Get(options.get(), "k");
    EXPECT_EQ(record.status, KYX_STATUS_ServerFailedVerification) << kyx_get_status_name(record.status);
    EXPECT_EQ(record.data, "");

    options.get()->bucket_options.certificate_info = nullptr;  // the system's store knows no such server
    record = Head(options.get(), "k");
    EXPECT_EQ(record.status, KYX_STATUS_ServerFailedVerification) << kyx_get_status_name(record.status);

    // Trusting the server's own CA makes the same get succeed again.
    options.get()->bucket_options.certificate_info = server.endpoint().ca_pem.c_str();
    EXPECT_EQ(Get(options.get(), "k").data, "over tls");
}

}  // namespace
}  // namespace test
}  // namespace kyx
