#include "address_check.h"

#include "check_log.h"

namespace {

// The longest URL CheckURL accepts; a URL of exactly 1024 characters still passes.
const mp_uint32 MAX_URL_LENGTH = 1024;
const char SCHEME_END[] = "://";

const char* const reg_port = "^([1-9][0-9]{0,3}|[1-5][0-9]{4}|6[0-4][0-9]{3}|65[0-4][0-9]{2}|655[0-2][0-9]|6553[0-5])$";
const char* const reg_ipv4 =
    "^((25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9][0-9]?|0)(\\.(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9][0-9]?|0)){3})$";

// Splits "host:port" at its last ':' and checks both halves; `colon` is the
// position of that ':'.
bool CheckHostAndPort(const mp_string& hostAndPort, mp_string& host, size_t& colon)
{
    // Splitting at the last ':' lets an unbracketed IPv6 host keep its own colons: "fe80::1:8088"
    // gives host "fe80::1" and port "8088".
    colon = hostAndPort.rfind(':');
    if (colon == mp_string::npos) {
        DVK_CHECK_LOG(ERR, "Can not find port in url.");
        return false;
    }
    host = hostAndPort.substr(0, colon);
    if (!CheckIsIPv6OrIPv4(host)) {
        DVK_CHECK_LOG(ERR, "The ip(%s) is invalid.", host.c_str());
        return false;
    }
    // When the ':' is the last character, the port is empty and is refused.
    const mp_string port = hostAndPort.substr(colon + 1);
    if (!CheckPort(port)) {
        DVK_CHECK_LOG(ERR, "The port(%s) is invalid.", port.c_str());
        return false;
    }
    return true;
}

}  // namespace

bool CheckPort(const mp_string& port)
{
    return MatchesWholeText(port, reg_port);
}

bool CheckIsIPv6OrIPv4(const mp_string& ip)
{
    return MatchesWholeText(ip, reg_ipv4) || CheckIsIPv6(ip);
}

bool CheckURL(const mp_string& url)
{
    if (url.size() > MAX_URL_LENGTH) {
        DVK_CHECK_LOG(ERR, "The url is too long.");
        return false;
    }
    // Only the first "://" counts, and the scheme before it must be exactly lowercase "http" or
    // "https".
    const size_t schemeEnd = url.find(SCHEME_END);
    if (schemeEnd == mp_string::npos) {
        DVK_CHECK_LOG(ERR, "Can not find :// in url.");
        return false;
    }
    const mp_string scheme = url.substr(0, schemeEnd);
    if (scheme != "http" && scheme != "https") {
        DVK_CHECK_LOG(ERR, "The protocol(%s) in url.", scheme.c_str());
        return false;
    }
    // sizeof(SCHEME_END) - 1 is 3, the length of "://" without its terminating null.
    mp_string hostAndPort = url.substr(schemeEnd + sizeof(SCHEME_END) - 1);
    const size_t slash = hostAndPort.find('/');
    if (slash != mp_string::npos) {
        hostAndPort.erase(slash);
    }
    mp_string host;
    size_t colon = 0;
    return CheckHostAndPort(hostAndPort, host, colon);
}

mp_string GetIPFromURL(const mp_string& url)
{
    mp_string host = url;
    const size_t schemeEnd = host.find(SCHEME_END);
    if (schemeEnd != mp_string::npos) {
        host.erase(0, schemeEnd + sizeof(SCHEME_END) - 1);
    }
    const size_t slash = host.find('/');
    if (slash != mp_string::npos) {
        host.erase(slash);
    }
    const size_t colon = host.rfind(':');
    if (colon != mp_string::npos) {
        host.erase(colon);
    }
    return ParseIPv6(host, false);
}

mp_string FormatUrl(const mp_string& fullUrl)
{
    const size_t schemeEnd = fullUrl.find(SCHEME_END);
    if (schemeEnd == mp_string::npos) {
        DVK_CHECK_LOG(ERR, "url without http or https");
        return fullUrl;
    }
    const size_t baseBegin = schemeEnd + sizeof(SCHEME_END) - 1;
    // Unlike CheckURL, this needs a path; without a '/' after the host, the URL comes back
    // unchanged.
    const size_t slash = fullUrl.find('/', baseBegin);
    if (slash == mp_string::npos) {
        DVK_CHECK_LOG(ERR, "Can not find uri in url.");
        return fullUrl;
    }
    const mp_string hostAndPort = fullUrl.substr(baseBegin, slash - baseBegin);
    mp_string host;
    size_t colon = 0;
    if (!CheckHostAndPort(hostAndPort, host, colon)) {
        return fullUrl;
    }
    // Only an IPv6 host with no '[' anywhere in its host and port part is bracketed; IPv4 hosts
    // pass through unchanged.
    if (!CheckIsIPv6(host) || hostAndPort.find('[') != mp_string::npos) {
        return fullUrl;
    }
    return fullUrl.substr(0, baseBegin) + "[" + host + "]" + fullUrl.substr(baseBegin + colon);
}
