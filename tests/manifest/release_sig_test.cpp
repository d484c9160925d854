// The signature files beside the server list and the manifest: the strict, bounded reader and
// the checks a downloaded file must pass, each refusal with its reason.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include <sodium.h>

#include "manifest/release_sig.h"
#include "tests/support/temp_dir.h"
#include "tools/release_sign.h"

namespace {

// Public and secret key as raw bytes held in strings.
struct key_pair {
    std::string pk, sk;
};

// A key pair that is the same in every run.
key_pair keys_from_seed(unsigned char fill) {
    unsigned char seed[crypto_sign_SEEDBYTES];
    for (unsigned char& b : seed)
        b = fill;
    key_pair k{std::string(crypto_sign_PUBLICKEYBYTES, '\0'),
               std::string(crypto_sign_SECRETKEYBYTES, '\0')};
    // libsodium must be initialised before its other calls; sodium_init returns -1 on failure and
    // 0 or 1 otherwise.
    EXPECT_EQ(sodium_init() < 0, false);
    crypto_sign_seed_keypair(reinterpret_cast<unsigned char*>(k.pk.data()),
                             reinterpret_cast<unsigned char*>(k.sk.data()), seed);
    return k;
}

// Signs any text as the statement, for statements the writer would never produce.
std::string sign_text(const std::string& text, const std::string& sk) {
    unsigned char sig[crypto_sign_BYTES];
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(text.data()),
                         text.size(), reinterpret_cast<const unsigned char*>(sk.data()));
    std::string hex;
    for (unsigned char b : sig) {
        static const char d[] = "0123456789abcdef";
        hex += d[b >> 4];
        hex += d[b & 15];
    }
    return text + "signature " + hex + "\n";
}

// Replaces only the first occurrence; a from that is not found fails the test rather than leaving
// the text quietly unchanged.
std::string replaced(std::string s, const std::string& from, const std::string& to) {
    const size_t at = s.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) s.replace(at, from.size(), to);
    return s;
}

// A fixed clock handed to check_release_sig, so expiry results do not depend on when the tests
// run.
constexpr int64_t now = 1800000000;

// The members are public: the cases of a table change them through the fixture.
class ReleaseSigTest : public testing::Test {
  public:
    // The server list written here is 42 bytes; describe_signed_file fills st_ with its name, size
    // and SHA-256, and the release fields are then set so the statement expires one hour after
    // now.
    void SetUp() override {
        file_ = dir_.write("serverlist.txt", "I\n820 version\nSERVERS\nFINAL Rel\nENDOFLIST\n");
        ASSERT_EQ(describe_signed_file(file_, &st_), "");
        st_.release = "Rel 3";
        st_.number = 3;
        st_.expires = now + 3600;
    }

    // The reason check_release_sig gives for the signature file `sig` ("" when it passes).
    std::string check(const std::string& sig, int64_t at = now) {
        const std::string path = dir_.write("serverlist.txt.sig", sig);
        release_statement got;
        const std::string why =
            check_release_sig(path, file_, "serverlist.txt", maker_.pk, at, &got);
        if (why.empty()) {
            EXPECT_EQ(release_statement_text(got), release_statement_text(st_));
        }
        return why;
    }

    TempDir dir_{"release sig"};
    std::string file_;
    release_statement st_;
    key_pair maker_ = keys_from_seed(1), other_ = keys_from_seed(2);
};

} // namespace

TEST_F(ReleaseSigTest, OnlyTheMakersSignatureOfThisFileAsItIsAndUnexpiredPasses) {
    struct Case {
        const char* name;
        std::function<std::string(ReleaseSigTest&)> sig; // may also change the file
        const char* reason;                              // "" passes
        // Each case is checked at now unless it names another time; the expired case uses now +
        // 3600, the very second st_ expires, so that second already counts as expired.
        int64_t at = now;
    } cases[] = {
        {"the maker's",
         [](ReleaseSigTest& t) { return sign_release_statement(t.st_, t.maker_.sk); }, ""},
        {"never expires, checked long after",
         [](ReleaseSigTest& t) {
             // An expiry of 0 means the statement never expires, so even a check at now * 2
             // passes.
             t.st_.expires = 0;
             return sign_release_statement(t.st_, t.maker_.sk);
         },
         "", now * 2},
        {"with a covered list",
         [](ReleaseSigTest& t) {
             t.st_.list_file = "directory.sha256";
             t.st_.list_size = 9;
             t.st_.list_sha256 = std::string(64, 'a');
             return sign_release_statement(t.st_, t.maker_.sk);
         },
         ""},
        {"another key",
         [](ReleaseSigTest& t) { return sign_release_statement(t.st_, t.other_.sk); },
         "its signature is not made with the key built into this installer"},
        {"statement changed after signing",
         [](ReleaseSigTest& t) {
             return replaced(sign_release_statement(t.st_, t.maker_.sk), "number 3", "number 4");
         },
         "its signature is not made with the key built into this installer"},
        {"signature changed",
         [](ReleaseSigTest& t) {
             std::string s = sign_release_statement(t.st_, t.maker_.sk);
             // Flips the last hex digit before the final newline between 0 and 1, keeping the form
             // valid so that only the signature check can refuse it.
             s[s.size() - 2] = s[s.size() - 2] == '0' ? '1' : '0';
             return s;
         },
         "its signature is not made with the key built into this installer"},
        {"for another file",
         [](ReleaseSigTest& t) {
             t.st_.file = "directory.txt.zip";
             return sign_release_statement(t.st_, t.maker_.sk);
         },
         "its signature file is for \"directory.txt.zip\", not for \"serverlist.txt\""},
        {"the file grew",
         [](ReleaseSigTest& t) {
             const std::string s = sign_release_statement(t.st_, t.maker_.sk);
             // Appending the 12 bytes "SERVER evil\n" makes the file 54 bytes against the 42 that
             // were signed.
             t.dir_.write("serverlist.txt", read_file_bytes(t.file_) + "SERVER evil\n");
             return s;
         },
         "is 54 bytes where its signature says 42"},
        {"the same size, other bytes",
         [](ReleaseSigTest& t) {
             const std::string s = sign_release_statement(t.st_, t.maker_.sk);
             // "Old" has as many bytes as "Rel", so the size still matches and only the SHA-256
             // comparison catches the change.
             t.dir_.write("serverlist.txt", replaced(read_file_bytes(t.file_), "Rel", "Old"));
             return s;
         },
         "its SHA-256 is not the one its signature gives"},
        {"expired", [](ReleaseSigTest& t) { return sign_release_statement(t.st_, t.maker_.sk); },
         "its signature expired on 2027-01-15 09:00 UTC", now + 3600},
        {"over 64 KiB",
         [](ReleaseSigTest& t) {
             // 65536 newlines push the file past the 65536-byte cap whatever the length of the
             // statement.
             return sign_release_statement(t.st_, t.maker_.sk) + std::string(65536, '\n');
         },
         "bytes, over the 65536 a signature file may have"},
        {"empty", [](ReleaseSigTest&) { return std::string(); }, "its signature file is empty"},
        {"cut",
         [](ReleaseSigTest& t) {
             return sign_release_statement(t.st_, t.maker_.sk).substr(0, 150);
         },
         "its signature file does not parse: it ends before line 6"},
        {"bytes after the signature",
         [](ReleaseSigTest& t) { return sign_release_statement(t.st_, t.maker_.sk) + "x\n"; },
         "its signature file does not parse: bytes follow the signature"},
        {"a web page", [](ReleaseSigTest&) { return std::string("<html>Sign in first</html>\n"); },
         "its signature file does not parse: line 1 is not \"corvale-release-signature 1\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // SetUp runs again for each case because the lambdas change st_ and the file.
        SetUp();
        const std::string why = check(c.sig(*this), c.at);
        if (std::string(c.reason).empty())
            EXPECT_EQ(why, "");
        else
            EXPECT_NE(why.find(c.reason), std::string::npos) << why;
    }
}

TEST_F(ReleaseSigTest, TheReaderTakesOnlyTheWrittenFormAndStopsAtTheFirstLineOutOfPlace) {
    // good is the statement text alone; each case changes it and signs it with the maker's key, so
    // every refusal here comes from the reader and not from the signature.
    const std::string good = release_statement_text(st_);
    struct Case {
        const char* name;
        std::string text; // signed as it is
        // The reasons number the lines: 1 the header, 2 file, 3 size, 4 sha256, 5 release, 6
        // number, 7 expires, then any list lines and the signature line, and the reader stops at
        // the first line out of place.
        const char* reason;
    } cases[] = {
        {"as written", good, ""},
        {"line ends CR LF", replaced(good, "file serverlist.txt\n", "file serverlist.txt\r\n"),
         "line 2 is not a valid \"file\" line"},
        {"a folder in the name", replaced(good, "file serverlist.txt", "file a/serverlist.txt"),
         "line 2 is not a valid \"file\" line"},
        {"fields out of order", replaced(good, "file serverlist.txt\n", "") + "file x\n",
         "line 2 is not a valid \"file\" line"},
        {"a leading zero", replaced(good, "size ", "size 0"),
         "line 3 is not a valid \"size\" line"},
        {"a sign", replaced(good, "size ", "size +"), "line 3 is not a valid \"size\" line"},
        {"capital hex digits", replaced(good, st_.sha256, std::string(64, 'A')),
         "line 4 is not a valid \"sha256\" line"},
        {"a short digest", replaced(good, st_.sha256, st_.sha256.substr(1)),
         "line 4 is not a valid \"sha256\" line"},
        {"a control character in the release", replaced(good, "Rel 3", "Rel\t3"),
         "line 5 is not a valid \"release\" line"},
        {"release number 0", replaced(good, "number 3", "number 0"),
         "line 6 is not a valid \"number\" line"},
        {"release number past int", replaced(good, "number 3", "number 2147483648"),
         "line 6 is not a valid \"number\" line"},
        {"expiry 0", replaced(good, "expires " + std::to_string(now + 3600), "expires 0"),
         "line 7 is not a valid \"expires\" line"},
        {"a list line without its digest", good + "list directory.sha256 12\n",
         "line 8 is not a valid \"list\" line"},
        {"an unknown line", good + "comment hello\n", "line 8 is not a valid \"signature\" line"},
        {"a line past the cap", good + "list " + std::string(2000, 'a') + "\n",
         "line 8 is too long"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = sign_text(c.text, maker_.sk);
        release_statement st;
        std::string signature;
        const std::string why = parse_release_sig(file, &st, &signature);
        if (std::string(c.reason).empty()) {
            EXPECT_EQ(why, "");
            // The signature's 128 hex digits are read back as 64 raw bytes.
            EXPECT_EQ(signature.size(), 64u);
            // The parsed statement writes out as the same text, so the reader dropped or changed
            // nothing.
            EXPECT_EQ(release_statement_text(st), c.text);
        } else {
            EXPECT_NE(why.find(c.reason), std::string::npos) << why;
        }
    }

    // Every cut of a good file is refused, however far it got.
    const std::string file = sign_release_statement(st_, maker_.sk);
    // Every prefix, from empty to one byte short, must be refused, so a file cut at any point
    // never parses.
    for (size_t n = 0; n < file.size(); ++n) {
        release_statement st;
        std::string signature;
        EXPECT_NE(parse_release_sig(file.substr(0, n), &st, &signature), "") << n;
    }
}

// release_key_from_hex takes exactly 64 hex digits of either case and gives 32 bytes, with "fF"
// becoming 0xff in the last byte; a wrong length, a non-hex digit or an empty string returns false
// and leaves the output as it was.
TEST(ReleaseKey, HexDigitsAndTimes) {
    std::string key = "unchanged";
    EXPECT_TRUE(release_key_from_hex(std::string(62, '0') + "fF", &key));
    EXPECT_EQ(key, std::string(31, '\0') + "\xff");
    for (const std::string& bad :
         {std::string(63, '0'), std::string(65, '0'), std::string(63, '0') + "g", std::string()}) {
        std::string k = "unchanged";
        EXPECT_FALSE(release_key_from_hex(bad, &k)) << bad;
        EXPECT_EQ(k, "unchanged");
    }
    // release_time_text shows UTC to the minute and drops the seconds: 86399 seconds after the
    // start of a day, one second short of the next, still prints 23:59.
    EXPECT_EQ(release_time_text(0), "1970-01-01 00:00 UTC");
    EXPECT_EQ(release_time_text(951782400 + 86399), "2000-02-29 23:59 UTC");
}
