/*
 * Fetches one HTTPS resource into a string, all or nothing. HttpsGet checks the scheme and sets up
 * a libcurl handle for this one call; libcurl then hands the body over in pieces to AppendBody,
 * which collects them through a BodySink and stops the transfer when the limit would be passed. A
 * failure empties the body again.
 */
#include "platform/http/HttpGet.h"

#include <curl/curl.h>

#include <mutex>

namespace Platform {
namespace {

struct BodySink {
    std::string* body = nullptr;
    size_t limit = 0;
    bool tooLarge = false;
};

size_t AppendBody(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<BodySink*>(user);
    const size_t bytes = size * count;
    // With a limit of 65536 and 65000 bytes held, a piece of 536 still fits and one of 537 ends
    // the transfer.
    if (sink->body->size() + bytes > sink->limit) {
        sink->tooLarge = true;
        return 0;  // makes libcurl stop with a write error
    }
    sink->body->append(data, bytes);
    return bytes;
}

bool StartsWithHttps(const std::string& url) {
    static constexpr char kScheme[] = "https://";
    if (url.size() <= sizeof kScheme - 1) return false;
    for (size_t i = 0; i < sizeof kScheme - 1; ++i) {
        char c = url[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != kScheme[i]) return false;
    }
    return true;
}

}  // namespace

bool HttpsGet(const std::string& url, const HttpsGetOptions& options, std::string& body) {
    body.clear();
    if (!StartsWithHttps(url)) return false;
    static std::once_flag globalInit;
    // call_once keeps two first callers from running the global set-up at the same time.
    std::call_once(globalInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

    CURL* curl = curl_easy_init();
    if (curl == nullptr) return false;
    BodySink sink{&body, options.maxBodyBytes};
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    // A redirect answer therefore arrives with its own 3xx status and fails the test for 200
    // below.
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!options.caBundleFile.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, options.caBundleFile.c_str());
    // Keeps libcurl from using signals for time-outs, which would disturb a program with several
    // threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, options.userAgent.c_str());
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, options.timeoutMs);
    // A transfer that stalls for the time-out fails, as a receive time-out would.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    // This option takes whole seconds, so the time is rounded up: 5001 ms gives 6. Plain division
    // would turn 500 ms into 0, which switches the stall check off.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, (options.timeoutMs + 999) / 1000);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &AppendBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);

    const CURLcode result = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(curl);
    if (result != CURLE_OK || status != 200 || sink.tooLarge) {
        body.clear();
        return false;
    }
    return true;
}

}  // namespace Platform
