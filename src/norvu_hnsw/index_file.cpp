/*
 * Writes an index as a flat stream of little-endian fields through FileWriter and reads it back
 * through FileReader, in the order laid out in index_file.h. Both encode_index overloads share
 * encode_graph and differ only in the callback that writes the layers and in where the vectors,
 * ids and id map come from. Decoding reads every field in the same order and checks the reader
 * only once, after the last field, returning the failure it recorded. load maps a failed open to
 * an io error, and a decode failure or an inconsistent graph to a serialization error, before it
 * builds the index.
 */
#include "norvu_hnsw/index_file.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <type_traits>
#include <utility>

#include "norvu_hnsw/file_replace.h"
#include "norvu_hnsw/graph_check.h"
#include "norvu_hnsw/index.h"

namespace norvu_hnsw {
namespace {

// put and get copy the in-memory bytes of each number, so the file is little-endian only when the
// host is; this refuses to build anywhere else.
static_assert(std::endian::native == std::endian::little, "the index file is little-endian");

// Lists reserve at most this much memory before their elements arrive.
constexpr std::size_t kListReserveBytes = std::size_t{1} << 20;
// Caps the map's reserve so that a huge entry count in the file cannot allocate before any entry
// has arrived; a count of 10^9 reserves 32768 entries.
constexpr std::size_t kMapReserveEntries = 32768;
// Bulk reads of floats and node numbers go through chunks of this many bytes.
constexpr std::size_t kChunkBytes = 64 * 1024;

// ---- encoding ----

template <class T>
requires std::is_trivially_copyable_v<T>
void put(FileWriter& out, T value) { out.write(std::as_bytes(std::span(&value, 1))); }

// A count followed by the raw element bytes, with no per-element conversion: three floats become
// an 8-byte 3 followed by 12 bytes.
template <class T>
void put_array(FileWriter& out, std::span<const T> values) {
  put<std::uint64_t>(out, values.size());
  out.write(std::as_bytes(values));
}

// The length is in bytes, not characters, which matches what get_string reads before it checks the
// UTF-8.
void put_string(FileWriter& out, std::string_view text) {
  put<std::uint64_t>(out, text.size());
  out.write(std::as_bytes(std::span(text.data(), text.size())));
}

// Fields 1 to 13: the scalars of `g`, the vectors, ids, id map and the layers as `put_layers` writes
// them. Both forms of a graph go through here: the fields as they stand, and a graph's flat lists.
template <class PutLayers>
void encode_graph(const GraphFields& g, std::span<const float> vectors, const std::vector<std::string>& ids,
                  const IdMap& id_to_index, PutLayers put_layers, FileWriter& out) {
  put(out, g.dim);
  put(out, g.m);
  put(out, g.m_max0);
  put(out, g.level_mult);
  put(out, g.ef_construction);
  put(out, g.max_elements);
  put_array<float>(out, vectors);
  put<std::uint64_t>(out, ids.size());
  for (const std::string& id : ids) put_string(out, id);
  put<std::uint64_t>(out, id_to_index.size());
  for (const auto& [id, node] : id_to_index) {
    put_string(out, id);
    put(out, node);
  }
  // Called between the id map and the entry point, so either overload's layer writer lands as
  // field 10.
  put_layers();
  // Tag byte then value only when present; get_optional_node accepts exactly 0 or 1 here.
  put<std::uint8_t>(out, g.entry_point ? 1 : 0);
  if (g.entry_point) put(out, *g.entry_point);
  put(out, g.max_level);
  put(out, g.node_count);
}

void encode_settings(Metric metric, std::uint64_t ef_search, bool use_heuristic, FileWriter& out) {
  put<std::uint32_t>(out, static_cast<std::uint32_t>(metric));
  put<std::uint64_t>(out, ef_search);
  put<std::uint8_t>(out, use_heuristic ? 1 : 0);
}

// A graph's lists as the file holds them: node_count lists per layer, 64-bit numbers.
void put_graph_layers(const HnswGraph& graph, FileWriter& out) {
  // Every layer writes node_count lists, one per node whether or not the node reaches that layer,
  // so a graph with 3 layers and 10 nodes writes 30 lists.
  put<std::uint64_t>(out, graph.layer_count());
  // Reused across lists to widen the 32-bit node numbers to the file's u64 without allocating per
  // list.
  std::vector<std::uint64_t> wide;
  for (std::uint64_t layer = 0; layer < graph.layer_count(); ++layer) {
    put<std::uint64_t>(out, graph.node_count());
    for (std::uint64_t node = 0; node < graph.node_count(); ++node) {
      const Links list = graph.links(layer, node);
      wide.assign(list.begin(), list.end());
      put_array<std::uint64_t>(out, wide);
    }
  }
}

// ---- decoding ----

template <class T>
requires std::is_trivially_copyable_v<T> T get(FileReader& in) {
  T value{};
  in.read_exact(std::as_writable_bytes(std::span(&value, 1)));
  return value;
}

// Room to reserve for a list of `count` elements of `element_size` bytes before any has arrived.
std::size_t initial_room(std::uint64_t count, std::size_t element_size) {
  // Small counts are reserved exactly, while large ones are capped at 1 MiB of elements: a count
  // of 10^12 floats reserves 2^20 / 4 = 262144.
  return static_cast<std::size_t>(std::min<std::uint64_t>(count, kListReserveBytes / element_size));
}

// A list of plain numbers, read in chunks so that memory follows the data that has arrived.
template <class T>
std::vector<T> get_array(FileReader& in) {
  const std::uint64_t count = get<std::uint64_t>(in);
  std::vector<T> values;
  values.reserve(initial_room(count, sizeof(T)));
  while (in.ok() && values.size() < count) {
    // Each round adds at most 16384 floats or 8192 u64s, so a count larger than the file stops
    // growing once read_exact fails and ok() turns false; the partly read vector is discarded by
    // decode_index.
    const std::size_t chunk = std::min<std::uint64_t>(count - values.size(), kChunkBytes / sizeof(T));
    const std::size_t start = values.size();
    values.resize(start + chunk);
    in.read_exact(std::as_writable_bytes(std::span(values).subspan(start)));
  }
  return values;
}

// A list whose elements `read_one` decodes one at a time.
template <class T, class ReadOne>
std::vector<T> get_list(FileReader& in, ReadOne read_one) {
  const std::uint64_t count = get<std::uint64_t>(in);
  std::vector<T> values;
  values.reserve(initial_room(count, sizeof(T)));
  // The reserve uses sizeof(T), so for a Layer of 24-byte vectors the cap is 2^20 / 24 = 43690
  // elements.
  for (std::uint64_t i = 0; i < count && in.ok(); ++i) values.push_back(read_one(in));
  return values;
}

// Length of the valid UTF-8 prefix of `bytes` and, for an invalid sequence, its length (0 when the
// text ends inside a sequence). The lengths are those of the maximal invalid subpart.
struct Utf8Check {
  std::size_t valid_up_to;
  std::size_t error_length;
  bool valid;
};

// Example "a\xE0\x80": at index 1 the width is 3 and the low bound is 0xA0, so 0x80 fails at k=1,
// giving {1, 1, false}. For "a\xE2\x82", 0x82 fits, but k=2 runs past the end, giving {1, 0,
// false}.
Utf8Check check_utf8(std::string_view bytes) {
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const auto is_continuation = [](unsigned char b) { return (b & 0xC0) == 0x80; };
  std::size_t i = 0;
  while (i < bytes.size()) {
    const unsigned char first = at(i);
    if (first < 0x80) {
      ++i;
      continue;
    }
    // Continuation bytes, 0xC0, 0xC1 and 0xF5 to 0xFF cannot start a sequence, so they get width 0
    // and an error length of 1.
    const std::size_t width = first >= 0xC2 && first <= 0xDF   ? 2
                              : first >= 0xE0 && first <= 0xEF ? 3
                              : first >= 0xF0 && first <= 0xF4 ? 4
                                                               : 0;
    if (width == 0) return {i, 1, false};
    // The second byte's range depends on the first (no overlong forms, surrogates or values > U+10FFFF).
    const unsigned char low = first == 0xE0 ? 0xA0 : first == 0xF0 ? 0x90 : 0x80;
    const unsigned char high = first == 0xED ? 0x9F : first == 0xF4 ? 0x8F : 0xBF;
    for (std::size_t k = 1; k < width; ++k) {
      if (i + k >= bytes.size()) return {i, 0, false};
      const unsigned char b = at(i + k);
      // Only the second byte has a range that depends on the first byte; later bytes just need the
      // 10xxxxxx form. The error length is k, the count of bytes accepted so far: for E2 82 41 it
      // is 2.
      const bool fits = k == 1 ? b >= low && b <= high : is_continuation(b);
      if (!fits) return {i, k, false};
    }
    i += width;
  }
  return {i, 0, true};
}

std::string get_string(FileReader& in) {
  const std::uint64_t length = get<std::uint64_t>(in);
  std::string text;
  // Grow with the bytes that arrive: a length beyond the file ends in the short-file failure.
  while (in.ok() && text.size() < length) {
    const std::size_t start = text.size();
    // The size grows by max(start, kFileBufferSize), so it doubles per round once past one buffer:
    // memory stays under twice the bytes actually read plus one buffer, however large the length
    // field is.
    text.resize(start + std::min<std::uint64_t>(length - start, std::max(start, kFileBufferSize)));
    in.read_exact(std::as_writable_bytes(std::span(text).subspan(start)));
  }
  // A failed read yields an empty string, and UTF-8 is checked only on a complete string.
  if (!in.ok()) return {};
  if (const Utf8Check utf8 = check_utf8(text); !utf8.valid) {
    in.fail("string is not valid utf8: " +
            (utf8.error_length != 0
                 ? "invalid utf-8 sequence of " + std::to_string(utf8.error_length) + " bytes from index " +
                       std::to_string(utf8.valid_up_to)
                 : "incomplete utf-8 byte sequence from index " + std::to_string(utf8.valid_up_to)));
    return {};
  }
  return text;
}

IdMap get_id_map(FileReader& in) {
  const std::uint64_t count = get<std::uint64_t>(in);
  IdMap map;
  map.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(count, kMapReserveEntries)));
  // Checking ok() after both reads drops a pair whose id or node failed to read.
  for (std::uint64_t i = 0; i < count && in.ok(); ++i) {
    std::string id = get_string(in);
    const std::uint64_t node = get<std::uint64_t>(in);
    if (in.ok()) map.insert_or_assign(std::move(id), node);  // a repeated key keeps the later value
  }
  return map;
}

std::optional<std::uint64_t> get_optional_node(FileReader& in) {
  const auto tag = get<std::uint8_t>(in);
  // A failed read of the tag also gives no entry point; the failure is already recorded in the
  // reader.
  if (!in.ok() || tag == 0) return std::nullopt;
  if (tag != 1) {
    in.fail("tag for enum is not valid, found " + std::to_string(tag));
    return std::nullopt;
  }
  return get<std::uint64_t>(in);
}

Metric get_metric(FileReader& in) {
  const auto value = get<std::uint32_t>(in);
  if (in.ok() && value > 2) {
    in.fail("invalid value: integer `" + std::to_string(value) + "`, expected variant index 0 <= i < 3");
  }
  // Cosine is only a placeholder when the read failed, because decode_index then discards the
  // contents.
  return in.ok() ? static_cast<Metric>(value) : Metric::Cosine;
}

bool get_bool(FileReader& in) {
  const auto byte = get<std::uint8_t>(in);
  if (in.ok() && byte > 1) {
    in.fail("invalid u8 while decoding bool, expected 0 or 1, found " + std::to_string(byte));
  }
  // Any byte other than 0 or 1 records a failure and yields false.
  return byte == 1;
}

// Reads fields 1 to 13 in exactly the order encode_graph writes them; any change to one side must
// be mirrored on the other.
GraphFields decode_graph(FileReader& in) {
  GraphFields g;
  g.dim = get<std::uint64_t>(in);
  g.m = get<std::uint64_t>(in);
  g.m_max0 = get<std::uint64_t>(in);
  g.level_mult = get<double>(in);
  g.ef_construction = get<std::uint64_t>(in);
  g.max_elements = get<std::uint64_t>(in);
  g.vectors = get_array<float>(in);
  g.ids = get_list<std::string>(in, get_string);
  g.id_to_index = get_id_map(in);
  g.layers =
      get_list<Layer>(in, [](FileReader& r) { return get_list<NeighborList>(r, get_array<std::uint64_t>); });
  g.entry_point = get_optional_node(in);
  g.max_level = get<std::uint64_t>(in);
  g.node_count = get<std::uint64_t>(in);
  return g;
}

}  // namespace

void encode_index(const GraphFields& graph, Metric metric, std::uint64_t ef_search, bool use_heuristic,
                  FileWriter& out) {
  // Writes the nested lists with whatever sizes the fields hold, which may be irregular, unlike
  // put_graph_layers.
  const auto put_layers = [&] {
    put<std::uint64_t>(out, graph.layers.size());
    for (const Layer& layer : graph.layers) {
      put<std::uint64_t>(out, layer.size());
      for (const NeighborList& list : layer) put_array<std::uint64_t>(out, list);
    }
  };
  encode_graph(graph, graph.vectors, graph.ids, graph.id_to_index, put_layers, out);
  encode_settings(metric, ef_search, use_heuristic, out);
}

void encode_index(const HnswGraph& graph, Metric metric, std::uint64_t ef_search, bool use_heuristic,
                  FileWriter& out) {
  // Takes the scalars, vectors, ids and map from the graph's accessors and widens the lists
  // through put_graph_layers.
  encode_graph(
      graph.scalar_fields(), graph.vectors(), graph.ids(), graph.id_map(),
      [&] { put_graph_layers(graph, out); }, out);
  encode_settings(metric, ef_search, use_heuristic, out);
}

std::expected<IndexFileContents, std::string> decode_index(FileReader& in) {
  IndexFileContents contents;
  contents.graph = decode_graph(in);
  contents.metric = get_metric(in);
  contents.ef_search = get<std::uint64_t>(in);
  contents.use_heuristic = get_bool(in);
  // The one check for all sixteen fields: the reader holds the first failure, and later failures
  // do not replace it.
  if (!in.ok()) return std::unexpected(*in.failure());
  return contents;
}

std::expected<void, HnswError> HnswIndex::save(std::string_view path,
                                               const InterruptCheck& interrupted) const {
  auto saved = replace_file(
      path, [&](FileWriter& out) { encode_index(graph_, metric_, ef_search_, use_heuristic_, out); },
      interrupted);
  if (saved) return {};
  // A failure at the Open stage becomes an io error, while any later stage, such as encoding or
  // replacing the file, becomes a serialization error.
  FileWriteFailure& failure = saved.error();
  return std::unexpected(failure.stage == FileWriteFailure::Stage::Open
                             ? HnswError::io(std::move(failure.text))
                             : HnswError::serialization(std::move(failure.text)));
}

std::expected<HnswIndex, HnswError> HnswIndex::load(std::string_view path,
                                                    const InterruptCheck& interrupted) {
  auto fd = open_index_file(path, interrupted);
  if (!fd) return std::unexpected(HnswError::io(std::move(fd.error())));
  // The reader, which the descriptor is moved into, goes out of scope as soon as decoding ends,
  // before the graph is checked and built.
  auto contents = [&] {
    FileReader in(std::move(*fd), interrupted);
    return decode_index(in);
  }();
  if (!contents) return std::unexpected(HnswError::serialization(std::move(contents.error())));
  // Decoding checks only the encoding, so a file with well-formed but contradictory fields is
  // refused here, before from_fields sees it.
  if (auto broken = find_inconsistency(contents->graph)) {
    return std::unexpected(HnswError::serialization("inconsistent index file: " + *broken));
  }
  // The file holds no generator state, so a loaded index draws its future levels from a fresh
  // generator seeded by the OS.
  return HnswIndex(HnswGraph::from_fields(std::move(contents->graph)), contents->metric, contents->ef_search,
                   contents->use_heuristic, Xoshiro256pp::from_entropy());
}

}  // namespace norvu_hnsw
