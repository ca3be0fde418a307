#include "common/http.h"

#include <curl/curl.h>

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <memory>

#include "common/shared_library.h"

namespace orvo::http {
namespace {

// libcurl and the libraries it pulls in are opened by the first exchange, not by every start.
#define ORVO_CURL_FUNCTIONS(X) \
    X(curl_global_init) \
    X(curl_easy_init) \
    X(curl_easy_cleanup) \
    X(curl_easy_setopt) \
    X(curl_easy_perform) \
    X(curl_easy_getinfo) \
    X(curl_easy_strerror) \
    X(curl_slist_append) \
    X(curl_slist_free_all)

struct Curl {
    ORVO_CURL_FUNCTIONS(ORVO_LIBRARY_FIELD)
    std::string error;  // why the library is unavailable; empty once every function is found
};

Curl const& curl() {
    static Curl const loaded = [] {
        static SharedLibrary library("libcurl.so.4");
        Curl table;
        if ((true ORVO_CURL_FUNCTIONS(ORVO_LIBRARY_BIND)) && table.curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
            table.error = "the HTTP library could not be initialised";
        return table;
    }();
    return loaded;
}

struct CurlFree {
    void operator()(CURL* c) const { curl().curl_easy_cleanup(c); }
};
struct SlistFree {
    void operator()(curl_slist* l) const { curl().curl_slist_free_all(l); }
};

struct Transfer {
    Request const* request;
    CURL* curl = nullptr;
    Response response;
    bool refused = false;
    bool too_large = false;
};

std::optional<std::uint64_t> declared_length(CURL* c) {
    curl_off_t length = -1;
    if (curl().curl_easy_getinfo(c, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK || length < 0) return std::nullopt;
    return static_cast<std::uint64_t>(length);
}

size_t keep_body(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    // Returning less than was given ends the transfer: the status is known by the first body bytes.
    if (!transfer->request->read_body) return 0;
    if (transfer->request->on_body) {
        long status = 0;
        curl().curl_easy_getinfo(transfer->curl, CURLINFO_RESPONSE_CODE, &status);
        if (!transfer->request->on_body(status, declared_length(transfer->curl), std::string_view(data, size * count))) {
            transfer->refused = true;
            return 0;
        }
        return size * count;
    }
    auto& body = transfer->response.body;
    if (size * count > transfer->request->max_body_bytes - body.size()) {
        transfer->too_large = true;
        return 0;
    }
    body.append(data, size * count);
    return size * count;
}

int check_stop(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<Transfer*>(user)->request->stop.stop_requested() ? 1 : 0;
}

AppError failure(char const* code, std::string text) { return AppError::coded(code, std::move(text)); }

}  // namespace

Result<Response> send(Request const& request) {
    if (!curl().error.empty()) return failure(codes::failed, curl().error);
    std::unique_ptr<CURL, CurlFree> handle(curl().curl_easy_init());
    if (!handle) return failure(codes::failed, "the HTTP library could not be initialised");
    std::unique_ptr<curl_slist, SlistFree> headers;
    for (auto const& header : request.headers) {
        curl_slist* more = curl().curl_slist_append(headers.get(), header.c_str());
        if (!more) return failure(codes::failed, "out of memory");
        headers.release();
        headers.reset(more);
    }

    Transfer transfer{&request, handle.get(), {}};
    char error_text[CURL_ERROR_SIZE] = {};
    CURL* c = handle.get();
    // A request may carry a key in its headers: libcurl never prints one.
    curl().curl_easy_setopt(c, CURLOPT_VERBOSE, 0L);
    curl().curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
    curl().curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    if (request.method == "GET") {
        curl().curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    } else if (request.method == "HEAD") {
        curl().curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    } else {
        if (request.method != "POST") curl().curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        curl().curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
        curl().curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    }
    if (headers) curl().curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    curl_blob trusted{const_cast<char*>(request.trusted_ca_pem.data()), request.trusted_ca_pem.size(), CURL_BLOB_NOCOPY};
    if (!request.trusted_ca_pem.empty()) {
        curl().curl_easy_setopt(c, CURLOPT_CAINFO_BLOB, &trusted);
        curl().curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
    }
    if (!request.user_agent.empty()) curl().curl_easy_setopt(c, CURLOPT_USERAGENT, request.user_agent.c_str());
    if (request.total_limit.count() > 0) curl().curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(request.total_limit.count()));
    if (request.connect_limit.count() > 0)
        curl().curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_limit.count()));
    curl().curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    if (request.stall_limit.count() > 0) {
        curl().curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl().curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.stall_limit.count()));
    }
    // A declared length over the limit ends the exchange once the headers are in; one not declared is counted
    // as it arrives.
    if (request.read_body && !request.on_body && request.method != "HEAD")
        curl().curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(std::min<std::uint64_t>(
                                                           request.max_body_bytes, std::numeric_limits<curl_off_t>::max())));
    curl().curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, keep_body);
    curl().curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
    curl().curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl().curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, check_stop);
    curl().curl_easy_setopt(c, CURLOPT_XFERINFODATA, &transfer);
    curl().curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_text);

    CURLcode done = curl().curl_easy_perform(c);
    curl().curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &transfer.response.status);
    transfer.response.content_length = declared_length(c);
    if (transfer.refused) return failure(codes::cancelled, "the receiver ended the exchange");
    if (transfer.too_large || done == CURLE_FILESIZE_EXCEEDED)
        return failure(codes::too_large, fmt::format("the answer is larger than {} bytes", request.max_body_bytes));
    bool answered = transfer.response.status > 0;
    if (answered && (done == CURLE_OK || (done == CURLE_WRITE_ERROR && !request.read_body)))
        return std::move(transfer.response);
    std::string why = error_text[0] ? error_text : curl().curl_easy_strerror(done);
    if (done == CURLE_ABORTED_BY_CALLBACK) return failure(codes::cancelled, std::move(why));
    curl_off_t connected_after = 0;
    curl().curl_easy_getinfo(c, CURLINFO_CONNECT_TIME_T, &connected_after);
    bool connected = connected_after > 0;
    if (done == CURLE_COULDNT_CONNECT || done == CURLE_COULDNT_RESOLVE_HOST || done == CURLE_COULDNT_RESOLVE_PROXY ||
        (done == CURLE_OPERATION_TIMEDOUT && !connected))
        return failure(codes::connect_failed, std::move(why));
    if (done == CURLE_OPERATION_TIMEDOUT && request.stall_limit.count() > 0 && why.find("too slow") != std::string::npos)
        return failure(codes::stalled, std::move(why));
    if (done == CURLE_OPERATION_TIMEDOUT) return failure(codes::timed_out, std::move(why));
    return failure(codes::failed, std::move(why));
}

std::optional<std::string_view> reason_phrase(long status) {
    // The registered statuses and their phrases.
    switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return std::nullopt;
    }
}

std::string status_text(long status) {
    return fmt::format("{} {}", status, reason_phrase(status).value_or("<unknown status code>"));
}

}  // namespace orvo::http
