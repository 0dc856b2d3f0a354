#include "s3_test_server.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

extern char** environ;

namespace TXC {
namespace test {
namespace {

bool FileExists(const std::string& path) {
    std::error_code error;
    return std::filesystem::exists(path, error);
}

std::string FirstLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// Reads what scripts/s3server-start.sh left in a state directory.
S3ServerState ReadServerState(const std::string& state_dir, S3Endpoint* endpoint, std::string* why) {
    if (FileExists(state_dir + "/unavailable")) {
        *why = "S3 test server unavailable: " + FirstLine(state_dir + "/unavailable");
        return S3ServerState::kUnavailable;
    }
    const std::string port = FirstLine(state_dir + "/port");
    if (port.empty()) {
        *why = "S3 test server not running: no port in " + state_dir +
               " (run the test through ctest, whose fixture s3server starts it)";
        return S3ServerState::kMissing;
    }
    endpoint->host = "127.0.0.1:" + port;
    return S3ServerState::kReady;
}

size_t AppendBody(char* data, size_t size, size_t count, void* body) {
    static_cast<std::string*>(body)->append(data, size * count);
    return size * count;
}

}  // namespace

S3ServerState SharedS3Server(S3Endpoint* endpoint, std::string* why) {
    *endpoint = S3Endpoint();
    return ReadServerState(DVK_S3SERVER_STATE_DIR, endpoint, why);
}

RawResponse RawRequest(const S3Endpoint& endpoint, const std::string& method, const std::string& target,
                       const std::string& body) {
    RawResponse response;
    CURL* curl = curl_easy_init();
    if (curl == nullptr) {
        return response;
    }
    const std::string url = (endpoint.https ? "https://" : "http://") + endpoint.host + target;
    curl_slist* headers = curl_slist_append(nullptr, "x-amz-content-sha256: UNSIGNED-PAYLOAD");
    headers = curl_slist_append(headers, "Content-Type: application/octet-stream");
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    curl_easy_setopt(curl, CURLOPT_AWS_SIGV4, "aws:amz:us-east-1:s3");
    curl_easy_setopt(curl, CURLOPT_USERNAME, kS3AccessKey);
    curl_easy_setopt(curl, CURLOPT_PASSWORD, kS3SecretKey);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, AppendBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &response.body);
    if (method == "HEAD") {
        curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    } else {
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    if (!body.empty()) {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    }
    if (!endpoint.ca_pem.empty()) {
        curl_blob blob{const_cast<char*>(endpoint.ca_pem.data()), endpoint.ca_pem.size(), CURL_BLOB_COPY};
        curl_easy_setopt(curl, CURLOPT_CAINFO_BLOB, &blob);
    }
    if (curl_easy_perform(curl) == CURLE_OK) {
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.http_code);
    }
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return response;
}

std::string CreateBucket(const S3Endpoint& endpoint, const std::string& stem) {
    static std::atomic<unsigned> counter{0};
    std::random_device random;
    std::ostringstream name;
    name << stem.substr(0, 30) << '-' << getpid() << '-' << counter++ << '-' << std::hex << (random() & 0xFFFFFF);
    const RawResponse response = RawRequest(endpoint, "PUT", "/" + name.str());
    if (response.http_code != 200) {
        ADD_FAILURE() << "creating bucket " << name.str() << " on " << endpoint.host << " gave HTTP "
                      << response.http_code << ": " << response.body;
        return std::string();
    }
    return name.str();
}

TempDir::TempDir() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/dvk-test.XXXXXX";
    if (mkdtemp(pattern.data()) != nullptr) {
        m_path = pattern;
    } else {
        ADD_FAILURE() << "mkdtemp failed for " << pattern;
    }
}

TempDir::~TempDir() {
    if (!m_path.empty()) {
        std::error_code error;
        std::filesystem::remove_all(m_path, error);
    }
}

LoopbackListener::LoopbackListener() {
    m_fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (m_fd < 0 || bind(m_fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(m_fd, 16) != 0 ||
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ADD_FAILURE() << "cannot listen on 127.0.0.1";
        return;
    }
    m_port = ntohs(address.sin_port);
}

LoopbackListener::~LoopbackListener() {
    if (m_fd >= 0) {
        close(m_fd);
    }
}

int RunCommand(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const std::string& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    pid_t pid = 0;
    if (args.size() < 2 || posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) {
        return -1;
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

bool MakeTestCertificate(const std::string& dir, const std::string& stem) {
    return RunCommand({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                       "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                       "-keyout", dir + "/" + stem + ".key", "-out", dir + "/" + stem + ".pem"}) == 0;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

OwnS3Server::OwnS3Server(const std::string& key_file, const std::string& cert_file) {
    std::vector<std::string> start = {"bash", DVK_SOURCE_DIR "/scripts/s3server-start.sh", m_stateDir.path()};
    if (!key_file.empty()) {
        m_tlsArgs = {"--tls", key_file, cert_file};
        start.insert(start.end(), m_tlsArgs.begin(), m_tlsArgs.end());
    }
    if (RunCommand(start) != 0) {
        m_why = "scripts/s3server-start.sh failed";
        return;
    }
    m_state = ReadServerState(m_stateDir.path(), &m_endpoint, &m_why);
    m_endpoint.https = !key_file.empty();
    if (m_endpoint.https) {
        m_endpoint.ca_pem = ReadFile(cert_file);
    }
}

OwnS3Server::~OwnS3Server() {
    RunCommand({"bash", DVK_SOURCE_DIR "/scripts/s3server-stop.sh", m_stateDir.path()});
}

bool OwnS3Server::Stop() {
    return m_state == S3ServerState::kReady &&
           RunCommand({"bash", DVK_SOURCE_DIR "/scripts/s3server-stop.sh", m_stateDir.path(), "--keep-data"}) == 0;
}

bool OwnS3Server::Restart() {
    if (m_state != S3ServerState::kReady) {
        return false;
    }
    std::vector<std::string> start = {"bash", DVK_SOURCE_DIR "/scripts/s3server-start.sh", m_stateDir.path()};
    start.insert(start.end(), m_tlsArgs.begin(), m_tlsArgs.end());
    start.push_back("--restart");
    S3Endpoint again;
    std::string why;
    return RunCommand(start) == 0 && ReadServerState(m_stateDir.path(), &again, &why) == S3ServerState::kReady &&
           again.host == m_endpoint.host;
}

bool OwnS3Server::Freeze() {
    return Signal(SIGSTOP);
}

bool OwnS3Server::Thaw() {
    return Signal(SIGCONT);
}

bool OwnS3Server::Signal(int signal) const {
    const std::string pid = FirstLine(m_stateDir.path() + "/pid");
    return m_state == S3ServerState::kReady && !pid.empty() &&
           kill(static_cast<pid_t>(std::stol(pid)), signal) == 0;
}

std::string OwnS3Server::ObjectFile(const std::string& bucket, const std::string& key) const {
    return FirstLine(m_stateDir.path() + "/datadir") + "/" + bucket + "/" + key + "._S3rver_object";
}

}  // namespace test
}  // namespace TXC
