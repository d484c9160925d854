// The download stream: the request on the wire, the response header read from any split of
// its bytes, the body written as it arrives (and never past its announced length), and the
// ends a real server will not show on demand (reset, stall, release, a header that never
// ends), played by the scripted loopback server.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>    // open, for the reading end of the pipe
#include <sys/stat.h> // mkfifo
#include <unistd.h>

#include "log/hl_log.h"
#include "net/down.h"
#include "net/net_state.h"
#include "platform/plat_folders.h"
#include "tests/net/peers.h"
#include "tests/net/script_server.h"
#include "tests/support/temp_dir.h"

namespace {
using fields_t = std::map<std::string, std::string>;

// Polls the stream until it is done or failed, or `limit_ms` pass. Returns the time taken.
long long drive(down_class& d, int limit_ms = 5000) {
    // The stream is stepped with 200 µs pauses. The limit keeps a stream that never ends from
    // hanging the test, and the returned time lets callers check how fast it ended.
    const auto start = std::chrono::steady_clock::now();
    auto elapsed = [&] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now() - start)
            .count();
    };
    while (elapsed() < limit_ms) {
        d.DoProcessing();
        if (d.IsDone() || d.IsErr()) break;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    d.DoProcessing(); // the step that closes the file once the connection is over
    return elapsed();
}

// A stream with no connection (an empty host never resolves), fed by hand through TakeBytes.
// It is set up as a connected stream would be (no lookup error, no status line yet), so that
// what the reading does shows.
std::unique_ptr<down_class> offline_stream(const std::string& dest) {
    auto d = std::make_unique<down_class>("", 80, "/", false, fields_t{}, nullptr, 0, dest.c_str());
    d->mFileErr = 0;
    d->mResponseNum = -1;
    return d;
}

// Connects to the scripted server on loopback for the given path as a GET with no fields and no
// body.
std::unique_ptr<down_class> get(const script_server& s, const std::string& path,
                                const std::string& dest) {
    return std::make_unique<down_class>("127.0.0.1", s.port(), path.c_str(), false, fields_t{},
                                        nullptr, 0, dest.c_str());
}

// Hands the stream the bytes in [from, to) as one read.
void feed(down_class& d, const std::string& bytes, size_t from, size_t to) {
    d.TakeBytes(reinterpret_cast<const unsigned char*>(bytes.data()) + from, to - from);
}

// Shortens the global stall limit for one scope. The destructor puts the default back, even when
// an ASSERT leaves the test early.
struct stall_limit_guard {
    explicit stall_limit_guard(long long ms) { netio.timing.stall_limit_ms = ms; }
    ~stall_limit_guard() { netio.timing.stall_limit_ms = net_stall_default_ms; }
};
} // namespace

// Fields go out in byte order, so "A" and "Host" come before "b". Spaces in the path become %20. A
// POST always announces Content-Length after the other fields, even for an empty body.
TEST(DownStream, SendsTheRequestText) {
    struct Case {
        const char* name;
        bool post;
        fields_t fields;
        const char* body; // null: no body
        int32_t body_len;
        std::string expected;
    };
    const Case cases[] = {
        {"spaces escaped, fields in byte order",
         false,
         {{"b", "2"}, {"Host", "h"}, {"A", "1"}},
         nullptr,
         0,
         "GET /a%20b/c%20d.zip HTTP/1.1\r\nA: 1\r\nHost: h\r\nb: 2\r\n\r\n"},
        {"empty body still announced",
         true,
         {},
         "",
         0,
         "POST /a%20b/c%20d.zip HTTP/1.1\r\nContent-Length: 0\r\n\r\n"},
        {"body after the header",
         true,
         {{"X", "y"}},
         "key=v",
         5,
         "POST /a%20b/c%20d.zip HTTP/1.1\r\nX: y\r\nContent-Length: 5\r\n\r\nkey=v"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The server answers with an empty body, so the transfer ends and the request it captured
        // can be compared.
        script_server server({send_bytes(http_head("HTTP/1.1 200 OK", "Content-Length: 0\r\n"))});
        down_class d("127.0.0.1", server.port(), "/a b/c d.zip", c.post, c.fields,
                     reinterpret_cast<const unsigned char*>(c.body), c.body_len, nullptr);
        drive(d);
        EXPECT_TRUE(d.IsComplete());
        // The stream must send exactly one request.
        ASSERT_EQ(server.requests().size(), 1u);
        EXPECT_EQ(server.requests()[0], c.expected);
    }
}

// The header reader must give the same result however its bytes are split across reads.
TEST(DownStream, ReadsTheHeaderFromAnySplitOfItsBytes) {
    struct Case {
        const char* name;
        std::string response;
        bool whole_header;
        int32_t status;
        std::string reason;
        int64_t length;
        std::string file; // what the file holds; "-" when it must not exist
        bool complete;
    };
    const std::string ok = "HTTP/1.1 200 OK\r\n";
    // Among these cases, chunked coding overrides a length, and the first of two lengths wins. A
    // length too large for 64 bits reads as unknown (-1), while one past 32 bits is kept and
    // leaves the transfer incomplete. A lone CR never ends a line, so that response has no header
    // at all.
    const Case cases[] = {
        {"plain", ok + "Content-Length: 5\r\n\r\nhello", true, 200, "OK", 5, "hello", true},
        {"404 with a body", "HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\nnope", true, 404,
         "Not Found", 4, "nope", true},
        {"status line without a reason", "HTTP/1.1 200\r\nContent-Length: 5\r\n\r\nhello", true,
         200, "", 5, "hello", true},
        {"status line with a broken code is no status line",
         "HTTP/1.1 2x0 OK\r\nContent-Length: 5\r\n\r\nhello", false, -1, "", -1, "-", false},
        {"HTTP/1.0 status line", "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nhi", true, 200, "OK",
         2, "hi", true},
        {"interim 100 header consumed",
         "HTTP/1.1 100 Continue\r\n\r\n" + ok + "Content-Length: 2\r\n\r\nhi", true, 200, "OK", 2,
         "hi", true},
        {"interim header's fields dropped",
         "HTTP/1.1 103 Early Hints\r\nContent-Length: 9\r\n\r\n" + ok +
             "Content-Length: 2\r\n\r\nhi",
         true, 200, "OK", 2, "hi", true},
        {"header with no status line consumed", "X: y\r\n\r\n" + ok + "Content-Length: 1\r\n\r\nz",
         true, 200, "OK", 1, "z", true},
        {"length field in lower case", ok + "content-length: 5\r\n\r\nhello", true, 200, "OK", 5,
         "hello", true},
        {"no space after the colon, tabs around the value",
         ok + "CONTENT-LENGTH:\t5\t\r\n\r\nhello", true, 200, "OK", 5, "hello", true},
        {"204 has no body", "HTTP/1.1 204 No Content\r\n\r\n", true, 204, "No Content", 0, "",
         true},
        {"chunked", ok + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n1\r\n!\r\n0\r\n\r\n",
         true, 200, "OK", 6, "hello!", true},
        {"chunked wins over a length",
         ok + "Content-Length: 40\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", true,
         200, "OK", 3, "abc", true},
        {"chunk extensions, upper-case hex, trailers, lower-case coding",
         ok + "transfer-encoding: Chunked\r\n\r\nA;name=\"v\"\r\n0123456789\r\n0 ; x\r\n"
              "X-Sum: 1\r\nX-More: 2\r\n\r\n",
         true, 200, "OK", 10, "0123456789", true},
        {"chunked with bare line feeds", ok + "Transfer-Encoding: chunked\r\n\r\n2\nab\n0\n\n",
         true, 200, "OK", 2, "ab", true},
        {"chunked without its last chunk", ok + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n",
         true, 200, "OK", -1, "hello", false},
        {"bytes after the last chunk not written",
         ok + "Transfer-Encoding: chunked\r\n\r\n1\r\nz\r\n0\r\n\r\nHTTP/1.1 200 OK\r\n", true, 200,
         "OK", 1, "z", true},
        {"zero length", ok + "Content-Length: 0\r\n\r\n", true, 200, "OK", 0, "", true},
        {"first of two lengths wins, excess not written",
         ok + "Content-Length: 3\r\nContent-Length: 5\r\n\r\nabcde", true, 200, "OK", 3, "abc",
         true},
        {"body longer than announced", ok + "Content-Length: 2\r\n\r\nhello", true, 200, "OK", 2,
         "he", true},
        {"negative length", ok + "Content-Length: -5\r\n\r\nab", true, 200, "OK", -1, "ab", false},
        {"non-numeric length", ok + "Content-Length: 12abc\r\n\r\nab", true, 200, "OK", -1, "ab",
         false},
        {"spaces around the length", ok + "Content-Length:  2 \r\n\r\nab", true, 200, "OK", 2, "ab",
         true},
        {"length past 32 bits", ok + "Content-Length: 3000000000\r\n\r\nab", true, 200, "OK",
         3000000000LL, "ab", false},
        {"length past 64 bits", ok + "Content-Length: 99999999999999999999\r\n\r\nab", true, 200,
         "OK", -1, "ab", false},
        {"bare line feeds end lines", "HTTP/1.1 200 OK\nContent-Length: 1\n\nx", true, 200, "OK", 1,
         "x", true},
        {"a lone CR ends no line", "HTTP/1.1 200 OK\rContent-Length: 1\r\r", false, -1, "", -1, "-",
         false},
    };
    TempDir dir("down header");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string& r = c.response;
        // Whole, one byte at a time, and in two pieces at every split point.
        std::vector<std::vector<size_t>> splits = {{0, r.size()}, {}};
        for (size_t i = 0; i <= r.size(); ++i)
            splits[1].push_back(i);
        for (size_t i = 1; i < r.size(); ++i)
            splits.push_back({0, i, r.size()});
        for (const auto& cuts : splits) {
            SCOPED_TRACE("pieces: " + std::to_string(cuts.size() - 1));
            const std::string dest = dir.file("out");
            // The output from the previous split is removed, so the "-" check cannot be fooled by
            // an old file.
            std::filesystem::remove(dest);
            auto d = offline_stream(dest);
            for (size_t k = 1; k < cuts.size(); ++k)
                feed(*d, r, cuts[k - 1], cuts[k]);
            EXPECT_EQ(d->mGotWholeHeader, c.whole_header);
            EXPECT_EQ(d->mResponseNum, c.status);
            EXPECT_EQ(d->GetResponseName(), c.reason);
            EXPECT_EQ(d->mIncomingLength, c.length);
            EXPECT_EQ(d->IsComplete(), c.complete);
            // Destroying the stream closes the file before its content is read.
            d.reset(); // closes the file
            if (c.file == "-")
                EXPECT_FALSE(std::filesystem::exists(dest));
            else
                EXPECT_EQ(read_file_bytes(dest), c.file);
            // The first failing split stops the loops, so one fault does not repeat across
            // thousands of splits.
            if (HasFailure()) break;
        }
        if (HasFailure()) break;
    }
}

// Framing a server gets wrong fails the transfer with a log line that names the fault; no
// byte of the broken part reaches the file.
TEST(DownStream, BrokenFramingFailsWithALogLine) {
    struct Case {
        const char* name;
        std::string body; // after a chunked header, unless it starts with "HTTP/"
        int32_t error;
        std::string log;
        std::string file; // "-": not made
    };
    const std::string head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    // The empty log text of the endless trailer matches any log, so only its EMSGSIZE code is
    // checked there.
    const Case cases[] = {
        {"broken chunk size", "2\r\nab\r\nzz\r\n", EPROTO, "a broken chunk size \"zz\"", "ab"},
        {"empty chunk size", "\r\n", EPROTO, "a broken chunk size \"\"", ""},
        {"chunk size past 60 bits", "1000000000000000\r\n", EPROTO, "a broken chunk size", ""},
        {"sign before the size", "-1\r\n", EPROTO, "a broken chunk size", ""},
        {"chunk longer than its size", "2\r\nabc\r\n", EPROTO, "a chunk longer than its size",
         "ab"},
        {"endless chunk-size line", "1;" + std::string(net_chunk_line_cap, 'x'), EPROTO,
         "a chunk-size line longer than 4096 bytes", ""},
        {"endless trailer", "0\r\nX: " + std::string(net_header_cap, 'a'), EMSGSIZE, "", ""},
        {"a coding that cannot be read",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n1\r\nz\r\n", EPROTO,
         "a transfer coding this program cannot read: gzip, chunked", "-"},
    };
    TempDir dir("down broken");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A case that starts with "HTTP/" is a whole response carrying its own header. The others
        // follow the chunked header.
        const std::string r = c.body.rfind("HTTP/", 0) == 0 ? c.body : head + c.body;
        // Each response is fed whole and then one byte at a time.
        for (size_t piece : {r.size(), size_t{1}}) {
            SCOPED_TRACE("piece " + std::to_string(piece));
            // The error log is opened and closed around each run. Error.out is read only after
            // xer_close, so this run's lines are in it.
            xer_open();
            const std::string dest = dir.file("out");
            std::filesystem::remove(dest);
            auto d = offline_stream(dest);
            for (size_t at = 0; at < r.size(); at += piece)
                feed(*d, r, at, std::min(r.size(), at + piece));
            EXPECT_EQ(d->mFileErr, c.error);
            EXPECT_FALSE(d->IsComplete());
            d.reset();
            xer_close();
            const std::string log = read_file_bytes(plat_program_folder() + "Error.out");
            EXPECT_NE(log.find(c.log), std::string::npos) << log;
            if (c.file == "-")
                EXPECT_FALSE(std::filesystem::exists(dest));
            else
                EXPECT_EQ(read_file_bytes(dest), c.file);
        }
    }
}

TEST(DownStream, HeaderBytesHaveACap) {
    struct Case {
        const char* name;
        std::string response;
        bool fails;
    };
    const std::string ok = "HTTP/1.1 200 OK\r\n";
    std::string endless_interim;
    // Each interim header here is complete, yet together they pass the cap. The cap therefore
    // counts across interim headers, not just within one.
    while (endless_interim.size() <= net_header_cap)
        endless_interim += "HTTP/1.1 100 Go\r\n\r\n";
    const Case cases[] = {
        {"many lines, no empty one",
         ok +
             [] {
                 std::string s;
                 while (s.size() <= net_header_cap)
                     s += "X-Filler: 0123456789\r\n";
                 return s;
             }(),
         true},
        {"one endless line", ok + "X-Long: " + std::string(net_header_cap, 'a'), true},
        {"interim headers without end", endless_interim, true},
        {"a large header under the cap",
         ok + "X-Long: " + std::string(net_header_cap - 200, 'a') +
             "\r\nContent-Length: 1\r\n\r\nz",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // No destination, because these cases test only the header reading.
        auto d = offline_stream("");
        // Fed in 4096-byte pieces, as a series of socket reads would deliver them.
        for (size_t at = 0; at < c.response.size(); at += 4096)
            feed(*d, c.response, at, std::min(c.response.size(), at + 4096));
        EXPECT_EQ(d->mFileErr, c.fails ? EMSGSIZE : 0);
        EXPECT_EQ(d->mGotWholeHeader, !c.fails);
        // The buffered header bytes never grow past the cap, even in the failing cases.
        EXPECT_LE(d->mInBuf.size(), net_header_cap);
    }
}

// The interim and final headers arrive one byte at a time over a real socket before the body. The
// stream must skip the 100 header, keep the final header's fields, and close the file once the
// transfer is done.
TEST(DownStream, HeaderArrivingOneByteAtATimeOverTheWire) {
    const std::string body(100000, 'b');
    script_server server({trickle_bytes("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n"
                                        "Content-Length: 100000\r\nServer: x\r\n\r\n"),
                          send_bytes(body)});
    TempDir dir("down wire");
    auto d = get(server, "/f", dir.file("f"));
    drive(*d);
    EXPECT_TRUE(d->IsDone());
    EXPECT_TRUE(d->IsComplete());
    EXPECT_FALSE(d->IsErr());
    EXPECT_EQ(d->mResponseNum, 200);
    EXPECT_EQ(d->mFields["Server"], "x");
    EXPECT_EQ(d->mDestFile, nullptr) << "closed once the connection is over";
    EXPECT_EQ(read_file_bytes(dir.file("f")), body);
}

TEST(DownStream, HeaderAndBodyInOneReadAreHandledInOneStep) {
    script_server server(
        {send_bytes(http_head("HTTP/1.1 200 OK", "Content-Length: 3\r\n") + "abc")});
    TempDir dir("down one step");
    auto d = get(server, "/f", dir.file("f"));
    // Steps only until the first bytes arrive. Because the whole response came in one read, the
    // step that read the header must also write the body and finish the transfer.
    for (int i = 0; i < 5000 && d->mInBuf.empty() && !d->mGotWholeHeader; ++i) {
        d->DoProcessing();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    EXPECT_TRUE(d->mGotWholeHeader);
    EXPECT_EQ(d->mReceivedPayload, 3);
    EXPECT_EQ(d->GetStat(), downstatus_Done) << "released in the same step";
}

// A zero-length body must still create the destination file, and the transfer ends without waiting
// for more bytes.
TEST(DownStream, ZeroLengthBodyMakesAnEmptyFileAndReleasesAtOnce) {
    script_server server({send_bytes(http_head("HTTP/1.1 200 OK", "Content-Length: 0\r\n"))});
    TempDir dir("down zero");
    auto d = get(server, "/f", dir.file("f"));
    drive(*d);
    EXPECT_TRUE(d->IsDone());
    EXPECT_TRUE(d->IsComplete());
    EXPECT_FALSE(d->IsErr());
    EXPECT_TRUE(std::filesystem::exists(dir.file("f")));
    EXPECT_EQ(read_file_bytes(dir.file("f")), "");
}

// How a transfer ends when the server does not deliver what it announced.
TEST(DownStream, EndsWhenTheServerFailsIt) {
    // The header announces 1000 bytes, but each script sends at most 100 before it resets,
    // releases or goes silent.
    const std::string head = http_head("HTTP/1.1 200 OK", "Content-Length: 1000\r\n");
    const std::string part(100, 'p');
    struct Case {
        const char* name;
        std::vector<script_step> script;
        bool err;
        int32_t os_err;
        int64_t payload;
        bool complete = false;
    };
    const std::string chunked_head = http_head("HTTP/1.1 200 OK", "Transfer-Encoding: chunked\r\n");
    const Case cases[] = {
        {"reset in the body",
         {send_bytes(head + part), pause_ms(50), reset_connection()},
         false,
         0,
         100},
        {"release in the body", {send_bytes(head + part)}, false, 0, 100},
        {"release without a length ends the body",
         {send_bytes(http_head("HTTP/1.1 200 OK") + part)},
         false,
         0,
         100,
         true},
        {"HTTP/1.0 body up to the release",
         {send_bytes(http_head("HTTP/1.0 200 OK") + part)},
         false,
         0,
         100,
         true},
        {"reset without a length is no end",
         {send_bytes(http_head("HTTP/1.1 200 OK") + part), pause_ms(50), reset_connection()},
         false,
         0,
         100},
        {"release inside a chunk",
         {send_bytes(chunked_head + "64\r\n" + part.substr(0, 50))},
         false,
         0,
         50},
        {"release before the last chunk",
         {send_bytes(chunked_head + "64\r\n" + part + "\r\n")},
         false,
         0,
         100},
        {"release before any header", {send_bytes("HTTP/1.1 200 OK\r\n")}, false, 0, 0},
        {"stall awaiting the header", {hold_connection()}, true, ETIMEDOUT, 0},
        {"stall in the body", {send_bytes(head + part), hold_connection()}, true, ETIMEDOUT, 100},
        {"stall inside a chunk",
         {send_bytes(chunked_head + "64\r\n" + part.substr(0, 50)), hold_connection()},
         true,
         ETIMEDOUT,
         50},
    };
    // With a 300 ms stall limit, the cases that hold the connection end well inside the 3000 ms
    // bound checked below.
    stall_limit_guard limit(300);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        script_server server(c.script);
        TempDir dir("down end");
        auto d = get(server, "/f", dir.file("f"));
        // A reset or release ends the transfer without an error but incomplete. Only a release
        // with no announced length, or on HTTP/1.0, counts as a complete body. A stall ends it as
        // an error with ETIMEDOUT. In every case the file is closed.
        long long ms = drive(*d);
        EXPECT_LT(ms, 3000);
        EXPECT_TRUE(d->IsDone());
        EXPECT_EQ(d->IsComplete(), c.complete);
        EXPECT_EQ(d->IsErr(), c.err);
        EXPECT_EQ(d->GetOSErr(), c.os_err);
        EXPECT_EQ(d->mReceivedPayload, c.payload);
        EXPECT_EQ(d->mDestFile, nullptr);
    }
}

TEST(DownStream, ASlowServerThatKeepsSendingIsNoStall) {
    // Only a gap longer than the limit is a stall. The whole transfer takes four times the limit
    // and still succeeds.
    stall_limit_guard limit(300);
    // 1.2 s in all, never more than 100 ms without a byte.
    script_server server({send_bytes(http_head("HTTP/1.1 200 OK", "Content-Length: 12\r\n")),
                          trickle_bytes("0123456789ab", 100)});
    TempDir dir("down slow");
    auto d = get(server, "/f", dir.file("f"));
    drive(*d);
    EXPECT_TRUE(d->IsComplete());
    EXPECT_FALSE(d->IsErr());
    EXPECT_EQ(read_file_bytes(dir.file("f")), "0123456789ab");
}

// The destination's folder does not exist, so opening the file fails with ENOENT and no payload
// byte is counted.
TEST(DownStream, DestinationThatCannotBeMadeIsAnError) {
    script_server server(
        {send_bytes(http_head("HTTP/1.1 200 OK", "Content-Length: 3\r\n") + "abc")});
    TempDir dir("down no dest");
    auto d = get(server, "/f", dir.file("missing folder/f"));
    drive(*d);
    EXPECT_TRUE(d->IsErr());
    EXPECT_EQ(d->GetOSErr(), ENOENT);
    EXPECT_EQ(d->mReceivedPayload, 0);
    EXPECT_FALSE(d->IsComplete());
}

// The lookup fails inside the constructor. The stream is left with no socket, an error state, the
// no-server code and no status, before any processing step runs.
TEST(DownStream, FailedLookupLeavesNoSocketAndALogLine) {
    xer_open();
    down_class d("no-such-host.invalid", 8080, "/f", false, fields_t{}, nullptr, 0, nullptr);
    xer_close();
    EXPECT_EQ(d.mSocket, nullptr);
    EXPECT_EQ(d.GetStat(), downstatus_NoSocket);
    EXPECT_TRUE(d.IsErr());
    EXPECT_FALSE(d.IsDone());
    EXPECT_EQ(d.GetOSErr(), down_err_no_server);
    EXPECT_EQ(d.mResponseNum, 0);
    d.DoProcessing(); // nothing to do, and no crash
    // The failed lookup writes exactly this one line to the error log.
    EXPECT_EQ(read_file_bytes(plat_program_folder() + "Error.out"),
              "Translated server no-such-host.invalid to IP addy: 0.0.0.0 and port = 8080\n");
}

// A coded body may unpack to far more than came: its decoding keeps pace with the file's
// writer (here a pipe read slowly), holding at most about the writer's backlog cap, and
// the file still gets every byte.
TEST(DownStream, ACodedBodyIsDecodedNoFasterThanItsFileIsWritten) {
    TempDir dir("coded");
    const std::string fifo = dir.file("pipe");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    constexpr size_t size = 64'000'000;
    // 64 MB of zeros deflate to very little, so nearly all of the volume comes from decoding, not
    // from the network.
    const std::string gz = deflated_bytes(std::string(size, '\0'));
    script_server server(
        {send_bytes(http_head("HTTP/1.1 200 OK", "Content-Encoding: gzip\r\nContent-Length: " +
                                                     std::to_string(gz.size()) + "\r\n") +
                    gz)});
    std::atomic<size_t> got{0};
    std::atomic<bool> zeros{true};
    // The reader is there before the transfer opens the pipe, which is never waited on; until
    // the writer comes, a read that finds nothing is not yet the end.
    const int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    std::thread reader([&] {
        char buf[65536];
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(40);
        while (std::chrono::steady_clock::now() < give_up) {
            const ssize_t n = ::read(fd, buf, sizeof buf);
            // A read of 0 with nothing received yet only means no writer has opened the pipe, so
            // the reader waits instead of stopping.
            if (n == 0 && got.load() > 0) break; // the writer closed the pipe
            if (n <= 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            for (ssize_t i = 0; i < n; ++i)
                if (buf[i] != 0) zeros = false;
            got += static_cast<size_t>(n);
            std::this_thread::sleep_for(std::chrono::microseconds(300)); // about 200 MB/s
        }
        ::close(fd);
    });
    auto d = get(server, "/f", fifo);
    size_t most = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < end) {
        d->DoProcessing();
        // Tracks the largest writer backlog seen in any step, which the bounds below check.
        if (d->mDestFile) most = std::max(most, d->mDestFile->backlog());
        if (d->IsComplete() || d->IsErr()) break;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    EXPECT_TRUE(d->IsComplete());
    EXPECT_EQ(d->mDecodedBytes, static_cast<int64_t>(size));
    // Destroying the stream closes the pipe, so the reader sees the end and the thread can be
    // joined.
    d.reset();
    reader.join();
    EXPECT_EQ(got.load(), size);
    EXPECT_TRUE(zeros.load());
    // The backlog may overshoot the cap by up to one block but no more. The lower bound shows the
    // slow reader really did push the backlog up to near the cap.
    EXPECT_LE(most, body_writer::backlog_cap + body_writer::block_size);
    EXPECT_GE(most, body_writer::backlog_cap / 2) << "the pipe was slow enough to hold it back";
}
