// The publisher's chunk indexes and chunk store, read back the way an installer would: every
// indexed file is exactly its chunks taken from the packs, a chunk is stored once however many
// files and releases hold it, and a second release stores only what is new and writes for a
// changed file a delta index that the first version's chunks expand into its index.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <zstd.h>

#include "files/chunk_index.h"
#include "files/md5.h"
#include "files/sha256.h"
#include "tests/support/chunk_cut.h"
#include "tests/support/temp_dir.h"
#include "tests/tools/publish_run.h"
#include "tools/chunk_store.h"
#include "tools/publish.h"

namespace fs = std::filesystem;

namespace {

// Lines that compress, different for each seed.
std::string text_lines(size_t n, int seed) {
    std::string s;
    for (int i = 0; s.size() < n; ++i)
        s += "APT " + std::to_string(seed * 100000 + i * 7 % 9000) + " runway " +
             std::to_string(i % 36) + "L elevation " + std::to_string(i * 13 % 4000) + "\n";
    return s.substr(0, n);
}

class PublishChunksTest : public ::testing::Test {
  protected:
    PublishChunksTest() : release_("release"), mirror_("mirror") {}

    // Publishes with chunks small enough for small files.
    int publish(std::vector<std::string> args) {
        args.insert(args.begin(), {"--chunk-sizes", "64,256,1024", "--chunk-min-file", "2000"});
        return run_publish(args, &said_);
    }

    chunk_index index_of(const std::string& release, const std::string& rel) {
        chunk_index index;
        const std::string bytes =
            read_file_bytes(mirror_.file(release + "/" + release + "/" + rel + ".cidx"));
        EXPECT_EQ(chunk_index_decode(bytes, uint64_t{1} << 30, &index), "") << rel;
        return index;
    }

    // The file an index describes, put together from its chunks in the store, each checked
    // against its hash.
    std::string assemble(const chunk_index& index) {
        EXPECT_EQ(index.store, "../chunks/");
        std::string file;
        for (const chunk_entry& c : index.chunks) {
            const std::string pack = read_file_bytes(mirror_.file("chunks/" + index.packs[c.pack]));
            EXPECT_LE(c.offset + c.stored_length, pack.size());
            const std::string stored = pack.substr(c.offset, c.stored_length);
            std::string chunk = stored;
            if (!c.raw) {
                EXPECT_EQ(ZSTD_getFrameContentSize(stored.data(), stored.size()), c.length);
                chunk.assign(c.length, '\0');
                EXPECT_EQ(ZSTD_decompress(chunk.data(), chunk.size(), stored.data(), stored.size()),
                          c.length);
                EXPECT_LT(c.stored_length, c.length);
            }
            EXPECT_EQ(chunk_hash_of(chunk.data(), chunk.size(), index.hash_bytes), c.hash);
            file += chunk;
        }
        return file;
    }

    // Checks that each distinct chunk of `indexes` lies in one place of the store, that the
    // packs hold nothing else, and that each is named by its SHA-256. Returns how many times a
    // chunk was found again after its first place.
    size_t each_chunk_stored_once(const std::vector<chunk_index>& indexes) {
        std::map<std::pair<chunk_hash, uint32_t>, std::pair<std::string, uint64_t>> place;
        std::set<std::pair<std::string, uint64_t>> used;
        uint64_t stored = 0;
        size_t again = 0;
        for (const chunk_index& x : indexes) {
            for (const chunk_entry& c : x.chunks) {
                const auto at = std::pair{x.packs[c.pack], c.offset};
                const auto [it, added] = place.emplace(std::pair{c.hash, c.length}, at);
                EXPECT_EQ(it->second, at);
                again += added ? 0 : 1;
                if (used.insert(at).second) stored += c.stored_length;
            }
        }
        uint64_t pack_bytes = 0;
        for (const std::string& name : packs_in_store()) {
            const std::string bytes = read_file_bytes(mirror_.file("chunks/" + name));
            sha256_class h;
            h.update(bytes.data(), bytes.size());
            EXPECT_EQ(name, h.hex() + ".pack");
            pack_bytes += bytes.size();
        }
        EXPECT_EQ(pack_bytes, stored);
        return again;
    }

    // The names of the delta indexes in a release's folder.
    std::set<std::string> deltas_in(const std::string& release) {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(mirror_.file(release + "/" + release)))
            if (e.path().extension() == ".cidd") names.insert(e.path().filename().string());
        return names;
    }

    std::set<std::string> packs_in_store() {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(mirror_.file("chunks")))
            names.insert(e.path().filename().string());
        return names;
    }

    TempDir release_;
    TempDir mirror_;
    std::string said_;
};

} // namespace

TEST_F(PublishChunksTest, EveryFileIsItsChunksAndEachChunkIsStoredOnce) {
    // a and b share a stretch, which their indexes must find in one place of the store;
    // random bytes go in raw, lines compressed.
    const std::string shared = random_bytes(6000, 7);
    const std::string a = text_lines(5000, 1) + shared + random_bytes(3000, 1);
    const std::string b = random_bytes(4000, 2) + shared + text_lines(4000, 2);
    release_.write("a.dat", a);
    release_.write("sub/b.dat", b);
    release_.write("small.txt", text_lines(1999, 3));
    ASSERT_EQ(publish({release_.path(), "R1", mirror_.path()}), 0) << said_;
    EXPECT_FALSE(fs::exists(mirror_.file("R1/R1/small.txt.cidx")));

    const chunk_index ia = index_of("R1", "a.dat"), ib = index_of("R1", "sub/b.dat");
    EXPECT_EQ(assemble(ia), a);
    EXPECT_EQ(assemble(ib), b);
    unsigned char sha[32];
    sha256_class h;
    h.update(a.data(), a.size());
    h.digest(sha);
    EXPECT_EQ(std::vector<uint8_t>(sha, sha + 32),
              std::vector<uint8_t>(ia.file_sha256.begin(), ia.file_sha256.end()));

    EXPECT_GT(each_chunk_stored_once({ia, ib}), 0u);
    EXPECT_EQ(packs_in_store().size(), 2u);
    bool compressed = false, raw = false;
    for (const chunk_entry& c : ia.chunks)
        (c.raw ? raw : compressed) = true;
    EXPECT_TRUE(compressed && raw);
}

TEST_F(PublishChunksTest, FilesStoredFromSeveralThreadsAtOnceShareTheirChunks) {
    fs::create_directories(mirror_.file("chunks"));
    chunk_store store(mirror_.file("chunks/"), {64, 256, 1024}, chunk_hash_bytes_default);
    const std::string shared = random_bytes(40000, 9);
    std::vector<std::string> contents, paths;
    for (unsigned k = 0; k < 4; ++k) {
        contents.push_back(random_bytes(1000 + 500 * k, k) + shared + text_lines(3000, k));
        paths.push_back(release_.write("f" + std::to_string(k), contents.back()));
    }
    std::vector<chunked_file> files(4);
    std::vector<std::string> why(4);
    std::vector<std::thread> threads;
    for (size_t k = 0; k < 4; ++k)
        threads.emplace_back([&, k] { why[k] = store.add_file(paths[k], &files[k]); });
    for (std::thread& t : threads)
        t.join();
    std::vector<chunk_index> indexes(4);
    for (size_t k = 0; k < 4; ++k) {
        ASSERT_EQ(why[k], "");
        ASSERT_EQ(store.index_of(files[k], "../chunks/", &indexes[k]), "");
        EXPECT_EQ(assemble(indexes[k]), contents[k]);
    }
    // The shared stretch is over a hundred chunks, found again by three of the four files.
    EXPECT_GT(each_chunk_stored_once(indexes), 300u);
}

TEST_F(PublishChunksTest, ASecondReleaseStoresOnlyItsNewChunks) {
    std::string big = text_lines(20000, 1) + random_bytes(10000, 1);
    release_.write("big.dat", big);
    release_.write("same.dat", text_lines(5000, 2));
    ASSERT_EQ(publish({release_.path(), "R1", mirror_.path()}), 0) << said_;
    const std::set<std::string> first_packs = packs_in_store();
    const chunk_index before = index_of("R1", "big.dat");
    const std::string before_md5 = md5_of_bytes(big.data(), big.size());

    big.insert(15000, "a few bytes inserted in the middle");
    release_.write("big.dat", big);
    ASSERT_EQ(publish({"--previous", mirror_.path() + "R1/directory.txt.zip", release_.path(), "R2",
                       mirror_.path()}),
              0)
        << said_;
    const chunk_index after = index_of("R2", "big.dat");
    EXPECT_EQ(assemble(after), big);
    EXPECT_EQ(assemble(index_of("R2", "same.dat")), text_lines(5000, 2));

    // One new pack, holding exactly the chunks the first release did not have.
    std::set<std::string> new_packs;
    for (const std::string& name : packs_in_store())
        if (first_packs.count(name) == 0) new_packs.insert(name);
    ASSERT_EQ(new_packs.size(), 1u);
    const std::string pack = *new_packs.begin();
    std::set<std::pair<chunk_hash, uint32_t>> old_chunks;
    for (const chunk_entry& c : before.chunks)
        old_chunks.emplace(c.hash, c.length);
    uint64_t new_bytes = 0, fresh = 0;
    for (const chunk_entry& c : after.chunks) {
        const bool is_old = old_chunks.count({c.hash, c.length}) != 0;
        EXPECT_EQ(after.packs[c.pack] == pack, !is_old);
        if (!is_old) {
            new_bytes += c.stored_length;
            ++fresh;
        }
    }
    EXPECT_EQ(fs::file_size(mirror_.file("chunks/" + pack)), new_bytes);
    EXPECT_GT(fresh, 0u);
    EXPECT_LT(fresh * 4, after.chunks.size());

    // The changed file, and it alone, has a delta index against the first version, which that
    // version's chunks, as an installer cuts them, expand into its index.
    const std::string delta_name = "big.dat." + before_md5 + ".cidd";
    EXPECT_EQ(deltas_in("R2"), std::set<std::string>{delta_name});
    const std::string delta_bytes = read_file_bytes(mirror_.file("R2/R2/" + delta_name));
    EXPECT_LT(delta_bytes.size() * 3, fs::file_size(mirror_.file("R2/R2/big.dat.cidx")));
    chunk_delta delta;
    ASSERT_EQ(chunk_delta_decode(delta_bytes, uint64_t{1} << 30, &delta), "");
    chunk_index expanded;
    ASSERT_EQ(chunk_delta_apply(delta, as_cut(before), &expanded), "");
    EXPECT_EQ(expanded.file_size, after.file_size);
    EXPECT_EQ(expanded.file_sha256, after.file_sha256);
    EXPECT_EQ(expanded.store, after.store);
    ASSERT_EQ(expanded.chunks.size(), after.chunks.size());
    for (size_t k = 0; k < after.chunks.size(); ++k) {
        SCOPED_TRACE(k);
        const chunk_entry &x = expanded.chunks[k], &y = after.chunks[k];
        EXPECT_EQ(x.length, y.length);
        EXPECT_EQ(x.hash, y.hash);
        const bool is_old = old_chunks.count({y.hash, y.length}) != 0;
        EXPECT_EQ(x.pack == chunk_pack_local, is_old);
        if (!is_old) {
            EXPECT_EQ(expanded.packs[x.pack], after.packs[y.pack]);
            EXPECT_EQ(x.offset, y.offset);
            EXPECT_EQ(x.stored_length, y.stored_length);
            EXPECT_EQ(x.raw, y.raw);
        }
    }

    // What an update by chunks takes, for the changed file only, then the totals.
    const uint64_t whole = fs::file_size(mirror_.file("R2/R2/big.dat.zip"));
    const uint64_t update = new_bytes + delta_bytes.size();
    const std::string line = "chunks: big.dat: whole file " + std::to_string(whole) +
                             " bytes, chunk update " + std::to_string(update) + " bytes (" +
                             std::to_string(fresh) + " of " + std::to_string(after.chunks.size()) +
                             " chunks new) pack " + pack + "\n";
    EXPECT_NE(said_.find(line), std::string::npos) << line << said_;
    EXPECT_EQ(said_.find("chunks: same.dat"), std::string::npos) << said_;
    EXPECT_NE(said_.find("chunks: total: whole files " + std::to_string(whole) +
                         " bytes, chunk updates " + std::to_string(update) + " bytes (" +
                         std::to_string(fresh) + " of "),
              std::string::npos)
        << said_;

    // Published again unchanged, nothing new is stored.
    ASSERT_EQ(publish({"--previous", mirror_.path() + "R2/directory.txt.zip", release_.path(), "R3",
                       mirror_.path()}),
              0)
        << said_;
    EXPECT_EQ(packs_in_store().size(), first_packs.size() + 1);
    EXPECT_NE(said_.find("new chunks 0 (0 bytes), new packs 0"), std::string::npos) << said_;
    EXPECT_TRUE(deltas_in("R3").empty());

    // Published again, the release loses the deltas the earlier publication wrote.
    ASSERT_EQ(publish({release_.path(), "R2", mirror_.path()}), 0) << said_;
    EXPECT_TRUE(deltas_in("R2").empty());
}

TEST_F(PublishChunksTest, WithoutChunksNoIndexNorStoreIsWritten) {
    release_.write("big.dat", text_lines(5000, 1));
    ASSERT_EQ(publish({"--no-chunks", release_.path(), "R", mirror_.path()}), 0) << said_;
    EXPECT_TRUE(fs::exists(mirror_.file("R/R/big.dat.zip")));
    EXPECT_FALSE(fs::exists(mirror_.file("R/R/big.dat.cidx")));
    EXPECT_FALSE(fs::exists(mirror_.file("chunks")));

    // An index of an earlier publication, which no longer matches the archive, goes.
    ASSERT_EQ(publish({release_.path(), "R", mirror_.path()}), 0) << said_;
    EXPECT_TRUE(fs::exists(mirror_.file("R/R/big.dat.cidx")));
    release_.write("big.dat", text_lines(5000, 2));
    ASSERT_EQ(publish({"--no-chunks", release_.path(), "R", mirror_.path()}), 0) << said_;
    EXPECT_FALSE(fs::exists(mirror_.file("R/R/big.dat.cidx")));

    // The store's folder is no release's.
    EXPECT_EQ(publish({release_.path(), "Chunks", mirror_.path()}), 1);
    EXPECT_NE(said_.find("chunk store"), std::string::npos) << said_;
}
