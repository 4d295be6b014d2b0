#include "smtp_transport.h"

#include <curl/curl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace kavrel::mail {

namespace {

struct CurlGlobal {
    CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
    ~CurlGlobal() {
        if (code == CURLE_OK) curl_global_cleanup();
    }
};

struct EasyCleanup {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct ListCleanup {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

struct Upload {
    std::string_view rest;
};

size_t ReadUpload(char* buffer, size_t size, size_t count, void* userdata) {
    auto& upload = *static_cast<Upload*>(userdata);
    const size_t n = std::min(size * count, upload.rest.size());
    std::memcpy(buffer, upload.rest.data(), n);
    upload.rest.remove_prefix(n);
    return n;
}

std::string LocalHostName() {
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0) return {};
    return name;
}

std::string Angled(std::string_view address) { return "<" + std::string(address) + ">"; }

}  // namespace

std::string SendMessage(const SmtpServer& server, const Envelope& envelope, std::string_view message,
                        const char* caFile) {
    CurlGlobal global;
    if (global.code != CURLE_OK) return std::string("libcurl: ") + curl_easy_strerror(global.code);
    std::unique_ptr<CURL, EasyCleanup> curl(curl_easy_init());
    if (!curl) return "libcurl: cannot start a transfer";

    const std::string url = SmtpUrl(server, LocalHostName());
    const std::string from = Angled(envelope.from);
    std::unique_ptr<curl_slist, ListCleanup> recipients(curl_slist_append(nullptr, Angled(envelope.to).c_str()));
    if (!recipients) return "out of memory";
    Upload upload{message};
    char error[CURL_ERROR_SIZE] = {};

    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "smtp");
    curl_easy_setopt(c, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_TRY));
    if (caFile && *caFile) curl_easy_setopt(c, CURLOPT_CAINFO, caFile);
    curl_easy_setopt(c, CURLOPT_MAIL_FROM, from.c_str());
    curl_easy_setopt(c, CURLOPT_MAIL_RCPT, recipients.get());
    curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(c, CURLOPT_READFUNCTION, ReadUpload);
    curl_easy_setopt(c, CURLOPT_READDATA, &upload);
    curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(message.size()));
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    // Started detached by the installer, the mailer must not hang on forever on a silent server.
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 30L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT, 300L);

    const CURLcode result = curl_easy_perform(c);
    if (result == CURLE_OK) return {};
    return url + ": " + (*error ? error : curl_easy_strerror(result));
}

}  // namespace kavrel::mail
