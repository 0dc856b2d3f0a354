/*
 * Locates and controls the S3 test servers that tests use, and talks to them over HTTP. A start
 * script leaves files in a state directory (port, unavailable, pid, datadir and, for radosgw, the
 * keys). ReadServerState turns those files into an S3Endpoint and a state with a reason.
 * RawRequest sends SigV4-signed curl requests, and ListKeys and CreateBucket are built on top of
 * it. OwnS3Server runs a private instance through bash scripts in its own state directory: Start,
 * then ReadServerState. Stop, Restart, Freeze and Thaw act only while the server is ready. For
 * s3rver, object stamps and key listings are read from the data directory's files; for radosgw
 * they go through HTTP.
 */
#include "s3_test_server.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

// Passed to posix_spawnp so that each child gets this process's environment.
extern char** environ;

namespace TXC {
namespace test {
namespace {

// s3rver's built-in account.
constexpr const char* kS3rverAccessKey = "S3RVER";
constexpr const char* kS3rverSecretKey = "S3RVER";

// The error_code overload makes a missing or unreadable path give false instead of throwing.
bool FileExists(const std::string& path) {
    std::error_code error;
    return std::filesystem::exists(path, error);
}

// Gives an empty string when the file is missing or empty, because getline on a failed stream
// leaves the line empty. Callers treat an empty result as "not there".
std::string FirstLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// Both macros name the state directories of the shared servers that the test fixtures start.
const char* SharedStateDir(S3ServerKind kind) {
    return kind == S3ServerKind::kRadosgw ? DVK_RGWSERVER_STATE_DIR : DVK_S3SERVER_STATE_DIR;
}

const char* ServerName(S3ServerKind kind) {
    return kind == S3ServerKind::kRadosgw ? "radosgw" : "s3rver";
}

// The kind's test keys: s3rver's built-in ones, or those that
// scripts/rgw-start.sh left beside the port.
void SetKeys(const std::string& state_dir, S3Endpoint* endpoint) {
    // radosgw keys are read from files in the state directory; a missing file leaves the key
    // empty.
    if (endpoint->kind == S3ServerKind::kRadosgw) {
        endpoint->access_key = FirstLine(state_dir + "/access_key");
        endpoint->secret_key = FirstLine(state_dir + "/secret_key");
    } else {
        endpoint->access_key = kS3rverAccessKey;
        endpoint->secret_key = kS3rverSecretKey;
    }
}

// Reads what the start script of the kind left in a state directory.
S3ServerState ReadServerState(S3ServerKind kind, const std::string& state_dir, S3Endpoint* endpoint,
                              std::string* why) {
    // The kind is set before any early return, so callers see it even when the server is not
    // ready.
    endpoint->kind = kind;
    // An unavailable marker wins over a port file, and its first line becomes the reason.
    if (FileExists(state_dir + "/unavailable")) {
        *why = std::string(ServerName(kind)) + " test server unavailable: " + FirstLine(state_dir + "/unavailable");
        return S3ServerState::kUnavailable;
    }
    const std::string port = FirstLine(state_dir + "/port");
    if (port.empty()) {
        *why = std::string(ServerName(kind)) + " test server not running: no port in " + state_dir +
               " (run the test through ctest, whose fixture starts it)";
        return S3ServerState::kMissing;
    }
    endpoint->host = "127.0.0.1:" + port;
    SetKeys(state_dir, endpoint);
    return S3ServerState::kReady;
}

// Used as both curl's write and header callback. Returning size * count tells curl every byte was
// taken; any other value would abort the transfer.
size_t AppendBody(char* data, size_t size, size_t count, void* body) {
    static_cast<std::string*>(body)->append(data, size * count);
    return size * count;
}

bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

std::string LowerCase(std::string text) {
    // The cast to unsigned char keeps bytes above 127 from reaching tolower as negative values.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

}  // namespace

S3ServerKind TestServerKind() {
    // Unset, or any value other than exactly "radosgw", selects s3rver.
    const char* server = std::getenv("DVK_TEST_S3_SERVER");
    return server != nullptr && std::string(server) == "radosgw" ? S3ServerKind::kRadosgw : S3ServerKind::kS3rver;
}

S3ServerState SharedS3Server(S3ServerKind kind, S3Endpoint* endpoint, std::string* why) {
    *endpoint = S3Endpoint();
    return ReadServerState(kind, SharedStateDir(kind), endpoint, why);
}

S3Endpoint EndpointAt(S3ServerKind kind, const std::string& host) {
    S3Endpoint endpoint;
    endpoint.kind = kind;
    endpoint.host = host;
    // The keys come from the shared state directory even when the host is a different instance of
    // that kind.
    SetKeys(SharedStateDir(kind), &endpoint);
    return endpoint;
}

std::string RawResponse::Header(const std::string& name) const {
    // Header names are matched without regard to case: "ETag" becomes "etag:" and also matches
    // "Etag: …".
    const std::string wanted = LowerCase(name) + ":";
    std::istringstream lines(headers);
    for (std::string line; std::getline(lines, line);) {
        if (LowerCase(line.substr(0, wanted.size())) == wanted) {
            const size_t start = line.find_first_not_of(' ', wanted.size());
            // Leading spaces after the colon are dropped, and so are trailing spaces and the CR,
            // which getline leaves in place. For example, "ETag: \"a1\"\r" gives "\"a1\"". An
            // all-blank value gives an empty string.
            const size_t end = line.find_last_not_of(" \r");
            return start == std::string::npos || end < start ? std::string() : line.substr(start, end - start + 1);
        }
    }
    return std::string();
}

RawResponse RawRequest(const S3Endpoint& endpoint, const std::string& method, const std::string& target,
                       const std::string& body) {
    // If curl cannot be initialised, or the transfer fails, the response comes back with an empty
    // body and no code filled in from the server.
    RawResponse response;
    CURL* curl = curl_easy_init();
    if (curl == nullptr) {
        return response;
    }
    const std::string url = (endpoint.https ? "https://" : "http://") + endpoint.host + target;
    // Declaring the payload unsigned means the SigV4 signature does not cover a hash of the body.
    curl_slist* headers = curl_slist_append(nullptr, "x-amz-content-sha256: UNSIGNED-PAYLOAD");
    headers = curl_slist_append(headers, "Content-Type: application/octet-stream");
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // Stops libcurl from using signals for its timeouts, which matters when many threads make
    // requests.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // An empty proxy makes curl ignore any proxy settings in the environment, so loopback requests
    // go direct.
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    // Signs with region us-east-1 and service s3, using the endpoint's keys as the user name and
    // password below.
    curl_easy_setopt(curl, CURLOPT_AWS_SIGV4, "aws:amz:us-east-1:s3");
    curl_easy_setopt(curl, CURLOPT_USERNAME, endpoint.access_key.c_str());
    curl_easy_setopt(curl, CURLOPT_PASSWORD, endpoint.secret_key.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, AppendBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &response.body);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, AppendBody);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &response.headers);
    if (method == "HEAD") {
        // NOBODY makes curl send a real HEAD and not wait for a body that never comes.
        curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    } else {
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    // A body, if only an empty one, for the methods that send one: a service
    // that checks refuses a PUT without a length (411).
    if (method == "PUT" || method == "POST") {
        // An empty body still sets the size to 0, so the request carries a Content-Length. The
        // body must stay alive until curl_easy_perform returns.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    }
    if (!endpoint.ca_pem.empty()) {
        // CURL_BLOB_COPY lets curl keep its own copy of the PEM. Trusting this certificate is what
        // lets HTTPS work against a server that uses a self-signed one.
        curl_blob blob{const_cast<char*>(endpoint.ca_pem.data()), endpoint.ca_pem.size(), CURL_BLOB_COPY};
        curl_easy_setopt(curl, CURLOPT_CAINFO_BLOB, &blob);
    }
    // http_code is filled only when the transfer completes.
    if (curl_easy_perform(curl) == CURLE_OK) {
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.http_code);
    }
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return response;
}

std::vector<std::string> ListKeys(const S3Endpoint& endpoint, const std::string& bucket, const std::string& prefix) {
    // Percent-encodes the prefix, keeping letters, digits and "-_.~" as they are. For example, '/'
    // becomes "%2F": 0x2F gives hex digits 2 and F.
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string query = "?max-keys=1000&prefix=";
    for (const char c : prefix) {
        if (std::isalnum(static_cast<unsigned char>(c)) || std::strchr("-_.~", c) != nullptr) {
            query += c;
        } else {
            query.append(1, '%').append(1, kHex[static_cast<unsigned char>(c) >> 4]).append(1, kHex[c & 0x0F]);
        }
    }
    const RawResponse list = RawRequest(endpoint, "GET", "/" + bucket + query);
    std::vector<std::string> keys;
    const std::string open = "<Key>";
    // Takes the text between each "<Key>" and the next '<' without parsing the XML. Only the first
    // page is read, at most 1000 keys, and escaped characters stay escaped.
    for (size_t at = list.body.find(open); at != std::string::npos; at = list.body.find(open, at)) {
        at += open.size();
        keys.push_back(list.body.substr(at, list.body.find('<', at) - at));
    }
    return keys;
}

std::string CreateBucket(const S3Endpoint& endpoint, const std::string& stem) {
    // The counter keeps names unique across threads, the pid across processes and the random bits
    // across runs. Cutting the stem to 30 characters keeps the name short.
    static std::atomic<unsigned> counter{0};
    std::random_device random;
    std::ostringstream name;
    name << stem.substr(0, 30) << '-' << getpid() << '-' << counter++ << '-' << std::hex << (random() & 0xFFFFFF);
    const RawResponse response = RawRequest(endpoint, "PUT", "/" + name.str());
    // Only HTTP 200 counts as success. A failure is recorded without stopping the test and gives
    // an empty name, which callers check for.
    if (response.http_code != 200) {
        ADD_FAILURE() << "creating bucket " << name.str() << " on " << endpoint.host << " gave HTTP "
                      << response.http_code << ": " << response.body;
        return std::string();
    }
    return name.str();
}

LoopbackListener::LoopbackListener() {
    // sin_port is left at zero so the kernel picks a free port; getsockname reads it back. On any
    // failure m_port keeps its initial value.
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

// argv[0] is looked up in PATH. The result is -1 when argv is empty, the spawn or the wait fails,
// or the child is killed by a signal; otherwise it is the child's exit code.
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

OwnS3Server::OwnS3Server(S3ServerKind kind) : m_kind(kind) {
    // Its own radosgw gateway needs the shared cluster. If the cluster is not ready, its state and
    // reason are kept and nothing is started.
    if (kind == S3ServerKind::kRadosgw) {
        // A gateway of the shared cluster, which must be there.
        S3Endpoint shared;
        m_state = SharedS3Server(kind, &shared, &m_why);
        if (m_state != S3ServerState::kReady) {
            return;
        }
        Start({"--gateway-of", DVK_RGWSERVER_STATE_DIR});
    } else {
        Start({});
    }
}

OwnS3Server::OwnS3Server(const std::string& key_file, const std::string& cert_file)
    : m_kind(S3ServerKind::kS3rver), m_tlsArgs{"--tls", key_file, cert_file} {
    Start(m_tlsArgs);
    m_endpoint.https = true;
    m_endpoint.ca_pem = ReadWholeFile(cert_file);
}

OwnS3Server::~OwnS3Server() {
    // Runs the stop script without --keep-data, whatever the state, so the server's data goes with
    // it.
    RunCommand(Script("stop"));
}

void OwnS3Server::Start(const std::vector<std::string>& extra_args) {
    std::vector<std::string> start = Script("start");
    start.insert(start.end(), extra_args.begin(), extra_args.end());
    // A failed start script sets the state to kMissing, with the script's path (start[1]) as the
    // reason.
    if (RunCommand(start) != 0) {
        m_state = S3ServerState::kMissing;
        m_why = start[1] + " failed";
        return;
    }
    m_state = ReadServerState(m_kind, m_stateDir.Path(), &m_endpoint, &m_why);
}

// The start or stop script of the kind for this server's state directory.
std::vector<std::string> OwnS3Server::Script(const char* which) const {
    const std::string name = m_kind == S3ServerKind::kRadosgw ? "rgw" : "s3server";
    return {"bash", DVK_SOURCE_DIR "/scripts/" + name + "-" + which + ".sh", m_stateDir.Path()};
}

bool OwnS3Server::Stop() {
    std::vector<std::string> stop = Script("stop");
    // --keep-data leaves the objects in place for Restart. The script runs only when the server is
    // ready; otherwise the result is false.
    stop.push_back("--keep-data");
    return m_state == S3ServerState::kReady && RunCommand(stop) == 0;
}

bool OwnS3Server::Restart() {
    if (m_state != S3ServerState::kReady) {
        return false;
    }
    std::vector<std::string> start = Script("start");
    start.insert(start.end(), m_tlsArgs.begin(), m_tlsArgs.end());
    // The new state is read into a local copy, so m_endpoint never changes. Restart succeeds only
    // if the server comes back on the same host and port.
    start.push_back("--restart");
    S3Endpoint again;
    std::string why;
    return RunCommand(start) == 0 &&
           ReadServerState(m_kind, m_stateDir.Path(), &again, &why) == S3ServerState::kReady &&
           again.host == m_endpoint.host;
}

bool OwnS3Server::Freeze() {
    // SIGSTOP pauses the process: connections stay open but requests hang until Thaw sends
    // SIGCONT.
    return Signal(SIGSTOP);
}

bool OwnS3Server::Thaw() {
    return Signal(SIGCONT);
}

bool OwnS3Server::Signal(int signal) const {
    // The process id comes from the pid file that the start script writes into this server's state
    // directory.
    const std::string pid = FirstLine(m_stateDir.Path() + "/pid");
    return m_state == S3ServerState::kReady && !pid.empty() &&
           kill(static_cast<pid_t>(std::stol(pid)), signal) == 0;
}

std::string OwnS3Server::DataDir() const {
    return FirstLine(m_stateDir.Path() + "/datadir");
}

std::string OwnS3Server::ObjectStamp(const std::string& bucket, const std::string& key) const {
    if (m_kind == S3ServerKind::kS3rver) {
        struct stat status {};
        // For s3rver the stamp is the modification time of the object's file, as
        // "seconds.nanoseconds". For radosgw it is the ETag and Last-Modified from a HEAD. Either
        // way a missing object gives an empty string.
        const std::string file = DataDir() + "/" + bucket + "/" + key + "._S3rver_object";
        if (stat(file.c_str(), &status) != 0) {
            return std::string();
        }
        return std::to_string(status.st_mtim.tv_sec) + "." + std::to_string(status.st_mtim.tv_nsec);
    }
    const RawResponse head = RawRequest(m_endpoint, "HEAD", "/" + bucket + "/" + key);
    return head.http_code == 200 ? head.Header("ETag") + " " + head.Header("Last-Modified") : std::string();
}

std::vector<std::string> OwnS3Server::KeysEndingIn(const std::string& bucket, const std::string& prefix,
                                                   const std::string& suffix) const {
    std::vector<std::string> keys;
    if (m_kind == S3ServerKind::kS3rver) {
        const std::string fileSuffix = "._S3rver_object";
        const std::string dir = DataDir() + "/" + bucket + "/" + prefix;
        std::error_code error;
        for (std::filesystem::recursive_directory_iterator entry(dir, error), end; !error && entry != end;
             entry.increment(error)) {
            // The key is rebuilt from the path relative to the prefix directory. For example, with
            // prefix "img/", the file a/b._S3rver_object gives the key "img/a/b".
            const std::string name = entry->path().lexically_relative(dir);
            if (EndsWith(name, fileSuffix)) {
                keys.push_back(prefix + name.substr(0, name.size() - fileSuffix.size()));
            }
        }
    } else {
        keys = ListKeys(m_endpoint, bucket, prefix);
    }
    // The suffix filter applies to both kinds; an empty suffix keeps every key.
    keys.erase(std::remove_if(keys.begin(), keys.end(), [&](const std::string& key) { return !EndsWith(key, suffix); }),
               keys.end());
    return keys;
}

}  // namespace test
}  // namespace TXC
