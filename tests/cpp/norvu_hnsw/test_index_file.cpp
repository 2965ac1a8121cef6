/*
 * Tests the on-disk index format and its loader. A hand-written byte image of a one-vector index
 * must match what save writes exactly. Every metric must round trip, and load must answer
 * truncated, malformed, oversized or inconsistent input with exact error texts. Helpers patch
 * single bytes or eight-byte words at offsets into that image and turn a load into its error
 * message or "loaded". Path and system failures are checked against errno texts, and a signal
 * helper with a named pipe checks that an interrupt check ends a save or load blocked in open.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <bit>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <thread>

#include "index_file_fixture.h"
#include "norvu_hnsw/index.h"

namespace norvu_hnsw {
namespace {

using testing::Bytes;
using testing::ScratchDir;

// dim 2, l2, Python defaults otherwise, one vector "a" = (1, 0) at level 0.
const Bytes kWorkedExample = {
    0x02, 0,    0,    0,    0,    0,    0,    0,           // dim 2
    0x10, 0,    0,    0,    0,    0,    0,    0,           // m 16
    0x20, 0,    0,    0,    0,    0,    0,    0,           // m_max0 32
    0xFE, 0x82, 0x2B, 0x65, 0x47, 0x15, 0xD7, 0x3F,        // level_mult 1 / ln 16
    0xC8, 0,    0,    0,    0,    0,    0,    0,           // ef_construction 200
    0x40, 0x42, 0x0F, 0,    0,    0,    0,    0,           // max_elements 1000000
    0x02, 0,    0,    0,    0,    0,    0,    0,           // two floats
    0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x00, 0x00,        // 1.0, 0.0
    0x01, 0,    0,    0,    0,    0,    0,    0,           // one id
    0x01, 0,    0,    0,    0,    0,    0,    0,    0x61,  // "a"
    0x01, 0,    0,    0,    0,    0,    0,    0,           // one map entry
    0x01, 0,    0,    0,    0,    0,    0,    0,    0x61,  // key "a"
    0x00, 0,    0,    0,    0,    0,    0,    0,           // node 0
    0x01, 0,    0,    0,    0,    0,    0,    0,           // one layer
    0x01, 0,    0,    0,    0,    0,    0,    0,           // one list in layer 0
    0x00, 0,    0,    0,    0,    0,    0,    0,           // no neighbour
    0x01, 0x00, 0,    0,    0,    0,    0,    0,    0,     // entry point: node 0
    0x00, 0,    0,    0,    0,    0,    0,    0,           // max_level 0
    0x01, 0,    0,    0,    0,    0,    0,    0,           // node_count 1
    0x01, 0,    0,    0,                                   // metric l2
    0x32, 0,    0,    0,    0,    0,    0,    0,           // ef_search 50
    0x01,                                                  // use_heuristic
};
// Offsets into kWorkedExample: 80 is the id byte 'a', after 48 header bytes, the float section and
// the id count and length. 97 is the map key byte, 130 the entry-point tag, 155 the metric, and
// 167 the last byte, use_heuristic.
constexpr std::size_t kIdOffset = 80, kKeyOffset = 97, kTagOffset = 130, kMetricOffset = 155,
                      kHeuristicOffset = 167;

HnswIndex python_default_index(std::uint64_t dim, Metric metric) {
  // The same parameters as the worked example, with no seed.
  return HnswIndex(dim, metric, 16, 200, 1'000'000, 50, true, std::nullopt);
}

std::string load_error(const std::string& path) {
  auto loaded = HnswIndex::load(path);
  // Turns a load into its error text, or "loaded" on success, so tests compare a single string.
  return loaded ? "loaded" : loaded.error().message();
}

std::string load_error(const ScratchDir& dir, const Bytes& bytes) {
  const std::string path = dir.file("case.bin");
  // Every call writes over the same case.bin.
  testing::write_bytes(path, bytes);
  return load_error(path);
}

void expect_same_index(const HnswIndex& a, const HnswIndex& b) {
  const GraphFields& x = a.graph().fields();
  const GraphFields& y = b.graph().fields();
  EXPECT_EQ(x.dim, y.dim);
  EXPECT_EQ(x.m, y.m);
  EXPECT_EQ(x.m_max0, y.m_max0);
  // level_mult is compared by bits, so even a rounding difference in the last place fails.
  EXPECT_EQ(std::bit_cast<std::uint64_t>(x.level_mult), std::bit_cast<std::uint64_t>(y.level_mult));
  EXPECT_EQ(x.ef_construction, y.ef_construction);
  EXPECT_EQ(x.max_elements, y.max_elements);
  // Bit patterns, so that NaNs and signed zeros count too.
  const auto bits = [](const std::vector<float>& v) {
    std::vector<std::uint32_t> out;
    for (const float f : v) out.push_back(std::bit_cast<std::uint32_t>(f));
    return out;
  };
  EXPECT_EQ(bits(x.vectors), bits(y.vectors));
  EXPECT_EQ(x.ids, y.ids);
  EXPECT_EQ(x.id_to_index, y.id_to_index);
  EXPECT_EQ(x.layers, y.layers);
  EXPECT_EQ(x.entry_point, y.entry_point);
  EXPECT_EQ(x.max_level, y.max_level);
  EXPECT_EQ(x.node_count, y.node_count);
  EXPECT_EQ(a.metric(), b.metric());
  EXPECT_EQ(a.ef_search(), b.ef_search());
  EXPECT_EQ(a.use_heuristic(), b.use_heuristic());
}

TEST(IndexFile, WorkedExampleByteForByte) {
  ScratchDir dir;
  HnswIndex index = python_default_index(2, Metric::L2);
  const std::vector<float> a = {1.0f, 0.0f};
  // insert_prepared is given the level directly, so the bytes are fixed even though the index has
  // no seed.
  ASSERT_TRUE(index.insert_prepared("a", a, 0));
  ASSERT_TRUE(index.save(dir.file("one.bin")));
  EXPECT_EQ(testing::read_bytes(dir.file("one.bin")), kWorkedExample);

  auto loaded = HnswIndex::load(dir.file("one.bin"));
  ASSERT_TRUE(loaded) << loaded.error().message();
  expect_same_index(index, *loaded);
}

TEST(IndexFile, EmptyIndexIs110Bytes) {
  ScratchDir dir;
  const HnswIndex index = python_default_index(3, Metric::InnerProduct);
  ASSERT_TRUE(index.save(dir.file("empty.bin")));
  const Bytes bytes = testing::read_bytes(dir.file("empty.bin"));
  // 110 = 48 header bytes + four zero counts (32) + absent entry tag (1) + max_level and
  // node_count (16) + metric (4) + ef_search (8) + use_heuristic (1).
  ASSERT_EQ(bytes.size(), 110u);
  EXPECT_EQ(Bytes(bytes.begin() + 48, bytes.begin() + 81), Bytes(33, 0));  // four counts, absent entry
  // With the sections empty, the metric starts at 97, and inner product is stored as 2.
  EXPECT_EQ(bytes[97], 2);                                                 // metric inner_product

  auto loaded = HnswIndex::load(dir.file("empty.bin"));
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_TRUE(loaded->is_empty());
  expect_same_index(index, *loaded);
  const std::vector<float> query = {1, 2, 3};
  // An empty index that was loaded still reports empty_index on search.
  EXPECT_EQ(loaded->search_ef(query, 1, 10).error(), HnswError::empty_index());
}

TEST(IndexFile, RoundTripInEveryMetricKeepsFieldsAndResults) {
  ScratchDir dir;
  const std::size_t dim = 8;
  const std::vector<float> queries = testing::random_rows(20, dim, 99);
  for (const Metric metric : {Metric::Cosine, Metric::L2, Metric::InnerProduct}) {
    // The heuristic is off only for L2, so both selection modes round trip.
    const bool heuristic = metric != Metric::L2;
    const HnswIndex index = testing::random_index(metric, 300, dim, 4, heuristic, 17);
    ASSERT_GT(index.graph().max_level(), 0u);  // the upper layers are covered too
    ASSERT_TRUE(index.save(dir.file("index.bin")));
    auto loaded = HnswIndex::load(dir.file("index.bin"));
    ASSERT_TRUE(loaded) << loaded.error().message();
    expect_same_index(index, *loaded);
    for (std::size_t q = 0; q < 20; ++q) {
      const auto query = std::span(queries).subspan(q * dim, dim);
      // Whole result lists are compared, including ids, distances and ranks.
      EXPECT_EQ(index.search_ef(query, 10, 30), loaded->search_ef(query, 10, 30));
    }
    // Saving the loaded index writes the same content (the map may list its entries in another order).
    ASSERT_TRUE(loaded->save(dir.file("again.bin")));
    auto again = HnswIndex::load(dir.file("again.bin"));
    ASSERT_TRUE(again);
    expect_same_index(index, *again);
    // The loaded index takes new vectors and links them.
    const std::vector<float> extra(dim, 0.5f);
    ASSERT_TRUE(loaded->add("extra", extra));
    EXPECT_EQ(loaded->len(), 301u);
    // Node 300 is the new one, and its non-empty layer-0 list shows the loaded graph still links.
    EXPECT_FALSE(loaded->graph().links(0, 300).empty());
  }
}

TEST(IndexFile, TrailingBytesAreIgnored) {
  ScratchDir dir;
  Bytes bytes = kWorkedExample;
  bytes.insert(bytes.end(), {0xde, 0xad, 0xbe, 0xef, 0x02});
  testing::write_bytes(dir.file("long.bin"), bytes);
  // Loading stops after use_heuristic and never reads the appended bytes.
  auto loaded = HnswIndex::load(dir.file("long.bin"));
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_EQ(loaded->len(), 1u);
  EXPECT_EQ(loaded->graph().fields().vectors, (std::vector<float>{1.0f, 0.0f}));
}

TEST(IndexFile, EveryStrictPrefixIsAShortFile) {
  ScratchDir dir;
  const HnswIndex index = testing::random_index(Metric::L2, 5, 3, 2);
  ASSERT_TRUE(index.save(dir.file("small.bin")));
  for (const Bytes& whole : {kWorkedExample, testing::read_bytes(dir.file("small.bin"))}) {
    // Every prefix, from empty to one byte short, must fail with the same short-read message,
    // whichever field it cuts through.
    for (std::size_t size = 0; size < whole.size(); ++size) {
      EXPECT_EQ(load_error(dir, Bytes(whole.begin(), whole.begin() + size)),
                "serialization error: io error: failed to fill whole buffer")
          << "prefix of " << size << " bytes";
    }
  }
}

// The file with the eight bytes at `offset` replaced by `value`.
Bytes with_u64(Bytes bytes, std::size_t offset, std::uint64_t value) {
  // memcpy writes value in host byte order, which matches the file only on a little-endian host.
  std::memcpy(bytes.data() + offset, &value, sizeof value);
  return bytes;
}

Bytes with_byte(Bytes bytes, std::size_t offset, std::uint8_t value) {
  bytes[offset] = value;
  return bytes;
}

Bytes first_bytes(Bytes bytes, std::size_t size) {
  bytes.resize(size);
  return bytes;
}

TEST(IndexFile, DecodingFailures) {
  ScratchDir dir;
  const Bytes& ok = kWorkedExample;
  const std::string short_file = "serialization error: io error: failed to fill whole buffer";
  // Metric 3 is out of range for three variants. Cutting the file right after the metric's four
  // bytes gives the same error, so the value is checked as soon as it is read.
  const std::string bad_metric =
      "serialization error: invalid value: integer `3`, expected variant index 0 <= i < 3";
  // 2^61 is written as the float count (48), id count (64), id length (72), map count (81), key
  // length (89), layer count (106), list count (114) and neighbour count (122). Each time the
  // expected result is the short-read error.
  const std::uint64_t huge = std::uint64_t{1} << 61;
  const struct {
    const char* what;
    Bytes bytes;
    std::string message;
  } cases[] = {
      {"entry-point tag 2", with_byte(ok, kTagOffset, 2),
       "serialization error: tag for enum is not valid, found 2"},
      {"metric 3", with_byte(ok, kMetricOffset, 3), bad_metric},
      {"metric 3 at the end of the file", first_bytes(with_byte(ok, kMetricOffset, 3), kMetricOffset + 4),
       bad_metric},
      {"use_heuristic 2", with_byte(ok, kHeuristicOffset, 2),
       "serialization error: invalid u8 while decoding bool, expected 0 or 1, found 2"},
      {"id byte 0xff", with_byte(ok, kIdOffset, 0xff),
       "serialization error: string is not valid utf8: invalid utf-8 sequence of 1 bytes from index 0"},
      {"map key cut inside a sequence", with_byte(ok, kKeyOffset, 0xc3),
       "serialization error: string is not valid utf8: incomplete utf-8 byte sequence from index 0"},
      {"huge float count", with_u64(ok, 48, huge), short_file},
      {"huge id count", with_u64(ok, 64, huge), short_file},
      {"huge id length", with_u64(ok, 72, huge), short_file},
      {"huge map count", with_u64(ok, 81, huge), short_file},
      {"huge key length", with_u64(ok, 89, huge), short_file},
      {"huge layer count", with_u64(ok, 106, huge), short_file},
      {"huge list count", with_u64(ok, 114, huge), short_file},
      {"huge neighbour count", with_u64(ok, 122, huge), short_file},
  };
  for (const auto& c : cases) EXPECT_EQ(load_error(dir, c.bytes), c.message) << c.what;
}

TEST(IndexFile, Utf8ErrorsNameTheFirstBadSequence) {
  ScratchDir dir;
  const std::string prefix = "serialization error: string is not valid utf8: ";
  const struct {
    std::string id;
    std::string error;  // empty: valid
  } cases[] = {
      {"ok \xf0\x9f\x98\x80 \xc3\xa9", ""},
      {"a\xff", "invalid utf-8 sequence of 1 bytes from index 1"},
      {"\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"\xc0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},          // overlong
      {"\xe0\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},      // overlong
      {"\xed\xa0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},      // surrogate
      {"\xf4\x90\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},  // above U+10FFFF
      {"xy\xe2\x82z", "invalid utf-8 sequence of 2 bytes from index 2"},
      {"\xf0\x9f\x98z", "invalid utf-8 sequence of 3 bytes from index 0"},
      {"\xe2\x82", "incomplete utf-8 byte sequence from index 0"},
      {"abc\xf0\x9f\x98", "incomplete utf-8 byte sequence from index 3"},
  };
  // Errors name the kind of bad sequence, its length and its starting byte. For example, in
  // "xy\xe2\x82z" the valid start \xe2\x82 is broken by z, giving 2 bytes from index 2, while a
  // sequence cut by the end of the string is "incomplete".
  for (const auto& c : cases) {
    // Starts from a fresh graph's fields and fills in one consistent node, so that only the id can
    // fail.
    GraphFields g = HnswGraph(1, 2, 10, 10).fields();
    g.vectors = {1.0f};
    g.ids = {c.id};
    g.id_to_index = {{c.id, 0}};
    // One layer holding one empty list.
    g.layers = {{{}}};
    g.entry_point = 0;
    g.node_count = 1;
    EXPECT_EQ(load_error(dir, testing::encode_bytes(dir, g)), c.error.empty() ? "loaded" : prefix + c.error)
        << c.error;
  }
}

TEST(IndexFile, RepeatedMapKeyKeepsTheLaterValue) {
  ScratchDir dir;
  // One node "a"; the map section lists "a" -> 5, then "a" -> 0.
  Bytes bytes(kWorkedExample.begin(), kWorkedExample.begin() + 81);
  const Bytes entry_a5 = {1, 0, 0, 0, 0, 0, 0, 0, 'a', 5, 0, 0, 0, 0, 0, 0, 0};
  const Bytes count2 = {2, 0, 0, 0, 0, 0, 0, 0};
  // The original entry a -> 0, taken from offset 89 on, follows the inserted count and the entry a
  // -> 5.
  bytes.insert(bytes.end(), count2.begin(), count2.end());
  bytes.insert(bytes.end(), entry_a5.begin(), entry_a5.end());
  bytes.insert(bytes.end(), kWorkedExample.begin() + 89, kWorkedExample.end());
  testing::write_bytes(dir.file("repeat.bin"), bytes);
  auto loaded = HnswIndex::load(dir.file("repeat.bin"));
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_EQ(loaded->graph().find("a"), 0u);

  // In the other order the later value 5 wins, and the check refuses it.
  std::swap_ranges(bytes.begin() + 89, bytes.begin() + 106, bytes.begin() + 106);
  EXPECT_EQ(load_error(dir, bytes),
            "serialization error: inconsistent index file: the id map does not send id 'a' to its node 0");
}

TEST(IndexFile, PathAndSystemFailures) {
  ScratchDir dir;
  const HnswIndex index = python_default_index(2, Metric::Cosine);
  const std::string nul_path = dir.file("x") + std::string("\0y", 2);
  EXPECT_EQ(index.save(nul_path).error().message(), "I/O error: file name contained an unexpected NUL byte");
  // The NUL path is refused before anything is created, so not even the part before the NUL exists
  // afterwards.
  EXPECT_FALSE(std::filesystem::exists(dir.file("x")));
  EXPECT_EQ(load_error(nul_path), "I/O error: file name contained an unexpected NUL byte");

  EXPECT_EQ(index.save(dir.file("missing/index.bin")).error().message(),
            "I/O error: No such file or directory (os error 2)");
  EXPECT_EQ(load_error(dir.file("missing.bin")), "I/O error: No such file or directory (os error 2)");
  // dir.file("") names the scratch directory itself.
  EXPECT_EQ(index.save(dir.file("")).error().message(), "I/O error: Is a directory (os error 21)");
  // A folder opens for reading; its first read fails.
  EXPECT_EQ(load_error(dir.file("")), "serialization error: io error: Is a directory (os error 21)");
  // /dev/full accepts the open but fails every write with ENOSPC, so this error comes from writing
  // and not from opening.
  if (std::filesystem::exists("/dev/full")) {
    EXPECT_EQ(index.save("/dev/full").error().message(),
              "serialization error: io error: No space left on device (os error 28)");
  }

  // Paths that only an open for writing can judge: no new file is made beside them.
  testing::write_bytes(dir.file("file"), {1});
  EXPECT_EQ(index.save(dir.file("file/index.bin")).error().message(),
            "I/O error: Not a directory (os error 20)");
  EXPECT_EQ(index.save(dir.file("new/")).error().message(), "I/O error: Is a directory (os error 21)");
  EXPECT_EQ(index.save("").error().message(), "I/O error: No such file or directory (os error 2)");
  std::filesystem::create_directory(dir.file("folder"));
  EXPECT_EQ(index.save(dir.file("folder")).error().message(), "I/O error: Is a directory (os error 21)");
  // After all the failed saves, the directory holds only "file" and "folder": no partial or extra
  // file was left behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.file("")), {}), 2);
}

TEST(IndexFile, SaveReplacesAnOlderFile) {
  ScratchDir dir;
  testing::write_bytes(dir.file("index.bin"), Bytes(1000, 0xaa));
  ASSERT_TRUE(python_default_index(2, Metric::L2).save(dir.file("index.bin")));
  // The older 1000-byte file is replaced whole, leaving only the 110 bytes of an empty index and
  // no tail.
  EXPECT_EQ(testing::read_bytes(dir.file("index.bin")).size(), 110u);
}

// A consistent graph of six nodes on two or more layers, and ways of breaking it.
GraphFields six_nodes() {
  // Six L2 nodes of dim 3 with m 2, which the error texts below rely on: 18 floats, m_max0 4, node
  // numbers 0 to 5.
  const HnswIndex index = testing::random_index(Metric::L2, 6, 3, 2);
  return index.graph().fields();
}

TEST(IndexFile, InconsistentGraphsAreRefused) {
  ScratchDir dir;
  const GraphFields base = six_nodes();
  ASSERT_GT(base.max_level, 0u);
  // The unbroken graph must load, so each case below fails only through its own change.
  ASSERT_EQ(load_error(dir, testing::encode_bytes(dir, base)), "loaded");
  const struct {
    void (*broken)(GraphFields&);
    std::string message;
  } cases[] = {
      {[](GraphFields& g) { g.dim = 0; }, "dim is 0"},
      {[](GraphFields& g) { g.m = 1; }, "m is 1, below 2"},
      {[](GraphFields& g) { g.m_max0 = 7; }, "m_max0 is 7, not 2 * m for m = 2"},
      {[](GraphFields& g) { g.level_mult = 0.5; }, "level_mult is 0.5, not 1 / ln(m) for m = 2"},
      {[](GraphFields& g) { g.max_elements = 5; }, "node_count 6 exceeds max_elements 5"},
      {[](GraphFields& g) {
         // max_elements is raised so that the node limit, not the capacity, is what fails.
         g.node_count = kMaxNodes + 1;
         g.max_elements = UINT64_MAX;
       },
       "node_count 4294967297 exceeds the 4294967296 nodes an index can hold"},
      {[](GraphFields& g) { g.vectors.pop_back(); },
       "the vector store holds 17 floats, not node_count * dim for node_count 6 and dim 3"},
      {[](GraphFields& g) { g.ids.pop_back(); }, "5 ids for node_count 6"},
      {[](GraphFields& g) { g.id_to_index.erase("v5"); }, "5 id map entries for node_count 6"},
      {[](GraphFields& g) { g.id_to_index["v0"] = 1; }, "the id map does not send id 'v0' to its node 0"},
      {[](GraphFields& g) { g.ids[1] = "v0"; }, "the id map does not send id 'v0' to its node 1"},
      {[](GraphFields& g) { g.entry_point.reset(); }, "no entry point for node_count 6"},
      {[](GraphFields& g) { g.entry_point = 6; }, "entry point 6 is not below node_count 6"},
      {[](GraphFields& g) {
         g.max_level = 17;
         // The layers are padded to match max_level 17, so only the level cap is broken.
         g.layers.resize(18, Layer(6));
       },
       "max_level 17 is above 16"},
      {[](GraphFields& g) { g.layers.emplace_back(6); }, "layers for max_level"},
      {[](GraphFields& g) { g.layers[0].pop_back(); }, "layer 0 holds 5 lists for node_count 6"},
      {[](GraphFields& g) { g.layers[0][2].push_back(6); },
       "node 2 on layer 0 links to 6, not below node_count 6"},
      {[](GraphFields& g) { g.layers[0][3].push_back(3); }, "node 3 on layer 0 links to itself"},
  };
  const std::string prefix = "serialization error: inconsistent index file: ";
  for (const auto& c : cases) {
    GraphFields g = base;
    c.broken(g);
    const std::string message = load_error(dir, testing::encode_bytes(dir, g));
    // rfind at 0 checks the prefix, and the case text only has to appear somewhere in the message.
    EXPECT_EQ(message.rfind(prefix, 0), 0u) << message;
    EXPECT_NE(message.find(c.message), std::string::npos) << message << "\nwanted: " << c.message;
  }
}

// A file may hold lists longer than the graph keeps and links to a node above its own top: they load
// and save unchanged, and the next link to such a list prunes it.
TEST(IndexFile, OverlongListsAndLinksAboveANodesTopRoundTrip) {
  ScratchDir dir;
  const HnswIndex built = testing::random_index(Metric::L2, 12, 3, 2);
  GraphFields g = built.graph().fields();
  ASSERT_GT(g.max_level, 0u);
  // Picks the highest-numbered node with no layer-1 list, other than the entry point, and links it
  // with the entry on every upper layer, above its own top.
  const std::uint64_t entry = *g.entry_point;
  // The last node that lives on layer 0 only joins every layer above, linked with the entry point.
  std::uint64_t low = g.node_count - 1;
  while (!g.layers[1][low].empty() || low == entry) --low;
  for (std::uint64_t layer = 1; layer < g.layers.size(); ++layer) {
    g.layers[layer][low] = {entry};
    g.layers[layer][entry].push_back(low);
  }
  // Node 0 on layer 0 links to all 11 others, more than m_max0 = 4 for m 2.
  g.layers[0][0] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  testing::write_bytes(dir.file("crafted.bin"), testing::encode_bytes(dir, g));
  auto loaded = HnswIndex::load(dir.file("crafted.bin"));
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_EQ(loaded->graph().fields().layers, g.layers);
  // The graph's own writer gives the bytes of its fields.
  ASSERT_TRUE(loaded->save(dir.file("saved.bin")));
  EXPECT_EQ(testing::read_bytes(dir.file("saved.bin")), testing::encode_bytes(dir, loaded->graph().fields()));

  // A twin of node 0's vector becomes node 12. Linking it grows node 0's overlong list, which is
  // then pruned to m_max0 and keeps the twin at distance 0.
  ASSERT_TRUE(loaded->insert_prepared("twin", built.graph().vector(0), 0));
  const Links pruned = loaded->graph().links(0, 0);
  EXPECT_EQ(pruned.size(), g.m_max0);
  EXPECT_NE(std::find(pruned.begin(), pruned.end(), 12u), pruned.end());
}

TEST(IndexFile, InconsistentEmptyGraphsAreRefused) {
  ScratchDir dir;
  const GraphFields empty = HnswGraph(3, 16, 200, 100).fields();
  const struct {
    void (*broken)(GraphFields&);
    std::string message;
  } cases[] = {
      {[](GraphFields& g) { g.layers.emplace_back(); }, "an empty index has 1 layers"},
      {[](GraphFields& g) { g.entry_point = 0; }, "an empty index has entry point 0"},
      {[](GraphFields& g) { g.max_level = 2; }, "an empty index has max_level 2"},
  };
  for (const auto& c : cases) {
    GraphFields g = empty;
    c.broken(g);
    EXPECT_EQ(load_error(dir, testing::encode_bytes(dir, g)),
              "serialization error: inconsistent index file: " + c.message);
  }
}

}  // namespace
}  // namespace norvu_hnsw

namespace norvu_hnsw {
namespace {

TEST(IndexFile, AbsurdMKeepsEveryLinkAndRoundTrips) {
  // 2 * m would wrap to 0 for m = 2^63 and cut layer 0 down to nothing; the bound saturates instead.
  const std::uint64_t m = std::uint64_t{1} << 63;
  HnswIndex index(2, Metric::L2, m, 200, 16, 50, true, 7);
  // m_max0 saturates at the largest u64 instead of wrapping.
  EXPECT_EQ(index.graph().m_max0(), std::numeric_limits<std::uint64_t>::max());
  for (int i = 0; i < 4; ++i) {
    const std::vector<float> v = {static_cast<float>(i), 1.0f};
    ASSERT_TRUE(index.add("v" + std::to_string(i), v));
  }
  const std::vector<float> query = {0.0f, 1.0f};
  ASSERT_EQ(index.search_ef(query, 2, 10)->size(), 2u);

  ScratchDir dir;
  ASSERT_TRUE(index.save(dir.file("absurd_m.bin")));
  auto loaded = HnswIndex::load(dir.file("absurd_m.bin"));
  ASSERT_TRUE(loaded) << loaded.error().message();
  // The saturated m_max0 passes the loader's checks, and all four nodes are still found.
  EXPECT_EQ(loaded->search_ef(query, 4, 10)->size(), 4u);
}

// Interrupts the system calls of the thread that makes it with SIGUSR1 (caught, restarting nothing)
// every millisecond while it lives. After a minute it gives up and opens the other end of `pipe` once,
// so that a wait which no interruption ends fails the test instead of hanging it (a load then reads
// nothing, a save dies of SIGPIPE).
class RepeatedSignal {
 public:
  // The constructing thread is recorded as the target, so signals go to it and not to the sender
  // thread.
  explicit RepeatedSignal(std::string pipe) : pipe_(std::move(pipe)), target_(::pthread_self()) {
    struct sigaction ignore {};
    // The do-nothing handler is installed without SA_RESTART, so a blocking call in the target
    // fails with EINTR instead of resuming.
    ignore.sa_handler = [](int) {};
    ::sigaction(SIGUSR1, &ignore, &previous_);
    sender_ = std::thread([this] { send(); });
  }
  RepeatedSignal(const RepeatedSignal&) = delete;
  RepeatedSignal& operator=(const RepeatedSignal&) = delete;
  ~RepeatedSignal() {
    // done_ is set before the join so the sender leaves its loop, and the old handler is restored
    // only after the last signal.
    done_ = true;
    sender_.join();
    ::sigaction(SIGUSR1, &previous_, nullptr);
  }

 private:
  void send() const {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!done_ && std::chrono::steady_clock::now() < give_up) {
      ::pthread_kill(target_, SIGUSR1);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Opening the FIFO read-write and non-blocking supplies the missing peer, so a blocked open in
    // the target can return.
    if (!done_) ::close(::open(pipe_.c_str(), O_RDWR | O_NONBLOCK));
  }

  std::string pipe_;
  pthread_t target_;
  struct sigaction previous_ {};
  // Atomic because the test thread writes it while the sender thread reads it.
  std::atomic<bool> done_ = false;
  std::thread sender_;
};

// A pipe without a peer keeps a save or load waiting in its open through interruptions that the check
// lets pass, and the first one that it does not ends the call with the interrupted call's error.
TEST(IndexFile, AnInterruptCheckEndsAWaitOnAPipe) {
  ScratchDir dir;
  const std::string pipe = dir.file("pipe");
  // A named pipe with no reader or writer, so an open on it blocks.
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const HnswIndex index = python_default_index(2, Metric::L2);
  for (const bool saving : {true, false}) {
    int checks = 0;
    // The check returns false on the first two interruptions and true on the third, which must end
    // the call.
    const InterruptCheck third_stops = [&] { return ++checks == 3; };
    const auto message = [&]() -> std::string {
      // The signals run only inside this lambda and stop before the expectations below.
      const RepeatedSignal signals(pipe);
      if (saving) {
        const auto saved = index.save(pipe, third_stops);
        return saved ? "saved" : saved.error().message();
      }
      const auto loaded = HnswIndex::load(pipe, third_stops);
      return loaded ? "loaded" : loaded.error().message();
    }();
    EXPECT_EQ(message, "I/O error: Interrupted system call (os error 4)") << (saving ? "save" : "load");
    EXPECT_EQ(checks, 3);
  }
  // Only the pipe is left: neither the save nor the load created another file.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.file("")), {}), 1);
}

}  // namespace
}  // namespace norvu_hnsw
