#include "smtp_transport.h"

#include <curl/curl.h>
#include <unistd.h>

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
struct MimeCleanup {
    void operator()(curl_mime* mime) const { curl_mime_free(mime); }
};
using List = std::unique_ptr<curl_slist, ListCleanup>;

// libcurl hands every line the server answers with to the header function.
size_t SeeReplyLine(char* buffer, size_t size, size_t count, void* offeredStartTls) {
    if (OffersStartTls(std::string_view(buffer, size * count))) *static_cast<bool*>(offeredStartTls) = true;
    return size * count;
}

std::string LocalHostName() {
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0) return {};
    return name;
}

std::string Angled(std::string_view address) { return "<" + std::string(address) + ">"; }

bool Append(List& list, const std::string& entry) {
    curl_slist* longer = curl_slist_append(list.get(), entry.c_str());
    if (!longer) return false;
    list.release();
    list.reset(longer);
    return true;
}

struct Attempt {
    CURLcode result = CURLE_OK;
    bool offeredStartTls = false;  // some EHLO reply line offered STARTTLS
    std::string error;             // libcurl's words for what failed
};

// One SMTP session that delivers the message, with libcurl's use of STARTTLS set to level.
Attempt Deliver(const std::string& url, const Envelope& envelope, const Message& message, const TlsSettings& tls,
                curl_usessl level) {
    Attempt attempt;
    std::unique_ptr<CURL, EasyCleanup> curl(curl_easy_init());
    if (!curl) return {CURLE_FAILED_INIT, false, "libcurl: cannot start a transfer"};
    CURL* c = curl.get();

    const std::string from = Angled(envelope.from);
    List recipients, header;
    bool built = Append(recipients, Angled(envelope.to));
    for (const std::string& field : message.header) built = built && Append(header, field);
    std::unique_ptr<curl_mime, MimeCleanup> mime(curl_mime_init(c));
    curl_mimepart* part = mime ? curl_mime_addpart(mime.get()) : nullptr;
    if (!built || !part) return {CURLE_OUT_OF_MEMORY, false, "out of memory"};
    for (const CURLcode code : {curl_mime_data(part, message.text.data(), message.text.size()),
                                curl_mime_type(part, message.contentType.c_str()),
                                curl_mime_encoder(part, message.transferEncoding)}) {
        if (code != CURLE_OK) return {code, false, std::string("libcurl: ") + curl_easy_strerror(code)};
    }

    char error[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "smtp");
    curl_easy_setopt(c, CURLOPT_USE_SSL, static_cast<long>(level));
    if (tls.caFile && *tls.caFile) curl_easy_setopt(c, CURLOPT_CAINFO, tls.caFile);
    curl_easy_setopt(c, CURLOPT_MAIL_FROM, from.c_str());
    curl_easy_setopt(c, CURLOPT_MAIL_RCPT, recipients.get());
    // For SMTP these are the message's own header fields, written ahead of the MIME structure.
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, header.get());
    curl_easy_setopt(c, CURLOPT_MIMEPOST, mime.get());
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, SeeReplyLine);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &attempt.offeredStartTls);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    // Started detached by the installer, the mailer must not hang on forever on a silent server.
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 30L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT, 300L);

    attempt.result = curl_easy_perform(c);
    if (attempt.result != CURLE_OK) attempt.error = *error ? error : curl_easy_strerror(attempt.result);
    return attempt;
}

}  // namespace

std::string SendMessage(const SmtpServer& server, const Envelope& envelope, const Message& message,
                        const TlsSettings& tls) {
    CurlGlobal global;
    if (global.code != CURLE_OK) return std::string("libcurl: ") + curl_easy_strerror(global.code);
    const std::string url = SmtpUrl(server, LocalHostName());

    if (tls.mode == TlsMode::kOff) {
        const Attempt plain = Deliver(url, envelope, message, tls, CURLUSESSL_NONE);
        return plain.result == CURLE_OK ? std::string() : url + ": " + plain.error;
    }
    // libcurl's CURLUSESSL_TRY goes on in plain text when the server answers STARTTLS with an
    // error, so TLS is always asked for in full (CURLUSESSL_ALL). That fails before anything of
    // the message is sent when the server does not offer STARTTLS (or knows no EHLO, so cannot
    // offer it); only then, and only when trying, a second session sends it in plain text.
    const Attempt secure = Deliver(url, envelope, message, tls, CURLUSESSL_ALL);
    if (secure.result == CURLE_OK) return {};
    const bool tlsNotOffered = !secure.offeredStartTls && (secure.result == CURLE_USE_SSL_FAILED ||
                                                           secure.result == CURLE_REMOTE_ACCESS_DENIED);
    if (!tlsNotOffered || tls.mode == TlsMode::kRequired) {
        std::string failure = url + ": " + secure.error;
        if (tlsNotOffered) failure += " (the server offers no STARTTLS, and KAVREL_SMTP_TLS is required)";
        else if (secure.result == CURLE_USE_SSL_FAILED) failure += " (nothing was sent in plain text)";
        return failure;
    }
    const Attempt plain = Deliver(url, envelope, message, tls, CURLUSESSL_NONE);
    return plain.result == CURLE_OK ? std::string() : url + ": " + plain.error;
}

}  // namespace kavrel::mail
