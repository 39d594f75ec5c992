// HTTPS GET: the stand-in for WinHTTP.
//
// Offers: HttpsGet, one blocking GET over HTTPS only (the peer's certificate and host name checked
// against the system's certificate authorities, or the given bundle), user agent, time-outs and a
// size cap as given, redirects not followed, status 200 only.
// Does not offer: other methods or schemes, proxies beyond libcurl's environment defaults, cookies.
#pragma once

#include <cstddef>
#include <string>

namespace Platform {

struct HttpsGetOptions {
    std::string userAgent;
    long timeoutMs = 5000;        // name resolution and connect, and each of send and receive
    size_t maxBodyBytes = 65536;  // a body of more bytes fails
    std::string caBundleFile;     // empty: the system's certificate authorities
};

// Any thread but the UI thread (it blocks). True with the body for status 200; false otherwise,
// `body` then empty.
bool HttpsGet(const std::string& url, const HttpsGetOptions& options, std::string& body);

}  // namespace Platform
