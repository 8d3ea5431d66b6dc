#include "platform/Error.h"
#include "server/Http.h"
#include "support/Memory.h"
#include "support/RawHttpServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>

using testing_support::RawHttpServer;
using testing_support::sendAll;

namespace {

using testing_support::kMiB;
using testing_support::resetPeakMemory;
using testing_support::statusBytes;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Sends `total` bytes of filler (endless when 0) in pieces, chunked or not,
// until the client leaves or the server stops.
void stream(int fd, std::size_t total, bool chunked, const std::atomic<bool>& stopping) {
    constexpr std::size_t piece = 64 * 1024;
    std::size_t sent = 0;
    while (!stopping && (total == 0 || sent < total)) {
        const std::size_t n = total == 0 ? piece : std::min(piece, total - sent);
        std::ostringstream data;
        if (chunked)
            data << std::hex << n << "\r\n";
        data << std::string(n, 'x') << (chunked ? "\r\n" : "");
        if (!sendAll(fd, data.str()))
            return;
        sent += n;
    }
    if (chunked && !stopping)
        sendAll(fd, "0\r\n\r\n");
}

std::string call(bool post, const std::string& url, const server::HttpSettings& settings) {
    if (!post)
        return server::httpGet(url, settings);
    server::HttpConnection connection;
    return connection.post(url, "urn:x#Op", "<x/>", settings);
}

} // namespace

// Whatever the server sends, what is kept never passes the limit: an
// announced length over it is refused before the body, a body that grows past
// it is cut off there, and a body of exactly the limit still goes through.
TEST(HttpLimits, ResponsesAreBoundedWhileTheyArrive) {
    constexpr std::size_t limit = server::kLargestResponse;
    struct Case {
        const char* name;
        std::string head;  // status line and headers
        std::size_t total; // body bytes the server sends; 0: endless
        bool chunked;
        bool post;
        bool accepted;        // the body comes back whole
        std::size_t memoryAt; // resident growth allowed beyond the body kept
    };
    const std::string ok = "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\n";
    const Case cases[] = {
        {"announced 200 MB", ok + "Content-Length: 209715200\r\n\r\n", 200 * 1000 * 1000, false,
         false, false, 16 * kMiB},
        {"announced one byte over",
         ok + "Content-Length: " + std::to_string(limit + 1) + "\r\n\r\n", limit + 1, false, true,
         false, 16 * kMiB},
        {"announced beyond any number", ok + "Content-Length: 99999999999999999999999999\r\n\r\n",
         0, false, false, false, 16 * kMiB},
        {"chunked, endless", ok + "Transfer-Encoding: chunked\r\n\r\n", 0, true, false, false,
         limit + 16 * kMiB},
        {"chunked, endless, POST", ok + "Transfer-Encoding: chunked\r\n\r\n", 0, true, true, false,
         limit + 16 * kMiB},
        {"no length, endless",
         "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nConnection: close\r\n\r\n", 0, false, false,
         false, limit + 16 * kMiB},
        {"announced, exactly the limit",
         ok + "Content-Length: " + std::to_string(limit) + "\r\n\r\n", limit, false, true, true,
         limit + 16 * kMiB},
        {"chunked, exactly the limit", ok + "Transfer-Encoding: chunked\r\n\r\n", limit, true,
         false, true, limit + 16 * kMiB},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawHttpServer http([&](int fd, const std::string&, const std::atomic<bool>& stopping) {
            if (sendAll(fd, c.head))
                stream(fd, c.total, c.chunked, stopping);
        });
        const std::string url = http.url("/grande");
        const std::size_t before = statusBytes("VmRSS");
        const bool peakKept = resetPeakMemory();
        const auto start = std::chrono::steady_clock::now();
        std::string body, message;
        try {
            body = call(c.post, url, {});
        } catch (const platform::Error& e) {
            message = e.what();
        }
        const std::size_t peak = statusBytes("VmHWM");
        EXPECT_LT(secondsSince(start), 20.0);
        if (c.accepted) {
            EXPECT_EQ(message, "");
            EXPECT_EQ(body.size(), limit);
        } else {
            EXPECT_EQ(message, "Response exceeds the 64 MiB limit - URL:" + url +
                                   " - SOAPAction:\"" + (c.post ? "urn:x#Op" : "") + "\"");
        }
        // The sanitizer keeps freed memory back: there only the outcome counts.
        if (peakKept && before && peak && !kAddressSanitizer) {
            const std::size_t grew = peak - std::min(peak, before);
            EXPECT_LT(grew, c.memoryAt) << "grew " << grew / kMiB << " MiB";
        }
    }
}

// A server that keeps sending a byte now and then is never silent; the
// whole-call limit ends the call all the same, for a POST and for a GET.
TEST(HttpLimits, ASlowTrickleEndsAtTheCallLimit) {
    RawHttpServer http([](int fd, const std::string&, const std::atomic<bool>& stopping) {
        if (!sendAll(fd,
                     "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: 1000\r\n\r\n"))
            return;
        for (int i = 0; i < 1000 && !stopping; ++i) {
            if (!sendAll(fd, "x"))
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    });
    server::HttpSettings settings;
    settings.callTimeout = 2;
    for (const bool post : {true, false}) {
        SCOPED_TRACE(post ? "POST" : "GET");
        const auto start = std::chrono::steady_clock::now();
        try {
            call(post, http.url("/lento"), settings);
            ADD_FAILURE() << "the call did not fail";
        } catch (const platform::Error& e) {
            const std::string message = e.what();
            EXPECT_NE(message.find("timed out"), std::string::npos) << message;
            EXPECT_NE(message.find(" - URL:" + http.url("/lento") + " - SOAPAction:\"" +
                                   (post ? "urn:x#Op" : "") + "\""),
                      std::string::npos)
                << message;
        }
        const double elapsed = secondsSince(start);
        EXPECT_GE(elapsed, 1.5);
        EXPECT_LT(elapsed, 8.0);
    }
}
