// The file writer of a download: every byte reaches the file in order whether the body fits
// one block (written in place) or goes through the thread, a failing disk is reported, and
// the file is whole once the writer is gone.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "net/body_writer.h"
#include "tests/support/temp_dir.h"

namespace {

void put_in_pieces(body_writer& w, const std::string& bytes, size_t piece) {
    for (size_t at = 0; at < bytes.size(); at += piece)
        w.put(bytes.data() + at, std::min(piece, bytes.size() - at));
}

} // namespace

TEST(BodyWriter, EveryByteReachesTheFileInOrder) {
    TempDir dir("body writer");
    const size_t block = body_writer::block_size;
    const size_t sizes[] = {0, 1000, block - 1, block, block + 1, 5 * block + 12345};
    for (size_t size : sizes) {
        SCOPED_TRACE(size);
        const std::string bytes = random_bytes(size, static_cast<unsigned>(size));
        const std::string path = dir.file("f" + std::to_string(size));
        FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        body_writer w(f);
        put_in_pieces(w, bytes, 7777);
        w.finish();
        int err = -5;
        EXPECT_TRUE(w.closed(-1, &err));
        EXPECT_EQ(err, 0);
        EXPECT_EQ(w.backlog(), 0u);
        EXPECT_EQ(read_file_bytes(path), bytes);
    }
}

TEST(BodyWriter, AFullDiskIsReportedWhereverTheBytesWereWritten) {
    for (size_t size : {size_t{10}, 3 * body_writer::block_size}) {
        SCOPED_TRACE(size);
        FILE* f = std::fopen("/dev/full", "wb");
        ASSERT_NE(f, nullptr);
        body_writer w(f);
        const std::string bytes(size, 'x');
        put_in_pieces(w, bytes, 65536);
        w.finish();
        int err = 0;
        EXPECT_TRUE(w.closed(-1, &err));
        EXPECT_EQ(err, ENOSPC);
        EXPECT_EQ(w.error(), ENOSPC);
    }
}

TEST(BodyWriter, TheFileIsWholeOnceTheWriterIsGoneEvenWithoutFinish) {
    TempDir dir("body writer end");
    const std::string bytes = random_bytes(3 * body_writer::block_size + 99, 7);
    const std::string path = dir.file("f");
    {
        FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        body_writer w(f);
        put_in_pieces(w, bytes, 65536);
    }
    EXPECT_EQ(read_file_bytes(path), bytes);
}
