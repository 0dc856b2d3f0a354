// The host part of object-storage path prefixes (host, ":/" and bucket):
// splitting a prefix, and telling address literals from host names.
#ifndef DVK_IO_DEVICE_S3_HOST_H
#define DVK_IO_DEVICE_S3_HOST_H

#include <string>

// Splits at the first ":/": the host before it, the bucket after it (which
// keeps any further "/"). False, with both left alone, when there is none.
bool SplitPathPrefix(const std::string& prefix, std::string& host, std::string& bucket);

// The whole text is a dotted IPv4 address: four numbers 0 to 255 without
// leading zeros.
bool IsIPv4Literal(const std::string& host);

// The whole text is an IPv6 address without brackets: eight groups, a form
// shortened with "::", or one that ends in an IPv4 address. No zone, no port.
bool IsIPv6Literal(const std::string& host);

// The text is an IPv6 address in square brackets, with nothing after them.
bool IsBracketedIPv6Literal(const std::string& host);

#endif  // DVK_IO_DEVICE_S3_HOST_H
