// Checks and small rewrites of network addresses and URLs of the form
// "scheme://host:port/path": port numbers, IPv4 and IPv6 addresses, the host
// of a URL and the square brackets an IPv6 host needs in a URL. The IPv6 forms
// themselves (CheckIsIPv6, ParseIPv6) live in ip_text.h. Nothing here throws;
// a refusal is false, or the text unchanged, with its reason logged at ERR.
#ifndef DVK_SERVICE_ADDRESS_CHECK_H
#define DVK_SERVICE_ADDRESS_CHECK_H

#include "ip_text.h"
#include "mp_types.h"

// A decimal port 1 to 65535 without sign or leading zero.
bool CheckPort(const mp_string& port);
// A dotted IPv4 address (numbers 0 to 255 without leading zeros) or an IPv6
// address as CheckIsIPv6 accepts it.
bool CheckIsIPv6OrIPv4(const mp_string& ip);
// "http" or "https", "://", an IP address, ':' and a port, optionally a path;
// at most 1024 characters. The last ':' before the path separates the port.
bool CheckURL(const mp_string& url);
// The host of a URL without brackets: the text after "://" (when present),
// before the first '/' and before the last ':'. Nothing is checked.
mp_string GetIPFromURL(const mp_string& url);
// The URL with an unbracketed IPv6 host put in square brackets; any other
// URL, or one that is not "scheme://host:port/path", comes back unchanged.
mp_string FormatUrl(const mp_string& fullUrl);

#endif  // DVK_SERVICE_ADDRESS_CHECK_H
