// The index file: the one persisted form of an HnswIndex (HnswIndex::save and HnswIndex::load, declared
// in index.h, are defined in index_file.cpp).
//
// No magic number, version or checksum: every field follows the one before it without padding, all
// numbers little-endian. A u64 length precedes every list and string; a string is UTF-8.
//
//    1 dim u64            5 ef_construction u64    9 id_to_index: u64 count, (string, u64) entries
//    2 m u64              6 max_elements u64      10 layers: list of list of list of u64
//    3 m_max0 u64         7 vectors: list of f32  11 entry_point: byte 0, or byte 1 then u64
//    4 level_mult f64     8 ids: list of string   12 max_level u64      13 node_count u64
//   14 metric u32 (0 cosine, 1 l2, 2 inner_product)   15 ef_search u64   16 use_heuristic byte 0/1
//
// The id map is written in the order its table lists it. The loader reads nothing after field 16, grows
// its lists only as data arrives (a huge count in a short file ends in the short-file failure), and
// refuses a file that decodes to an inconsistent graph (graph_check.h).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "norvu_hnsw/distance.h"
#include "norvu_hnsw/file_buffer.h"
#include "norvu_hnsw/graph.h"

namespace norvu_hnsw {

// The sixteen fields of a file.
struct IndexFileContents {
  GraphFields graph;
  Metric metric = Metric::Cosine;
  std::uint64_t ef_search = 0;
  bool use_heuristic = false;
};

// Writes the sixteen fields; a failure is left in `out`. The graph's fields are written as they stand,
// consistent or not.
void encode_index(const GraphFields& graph, Metric metric, std::uint64_t ef_search, bool use_heuristic,
                  FileWriter& out);
// The same for a graph, its lists converted to the file's 64-bit form on the way.
void encode_index(const HnswGraph& graph, Metric metric, std::uint64_t ef_search, bool use_heuristic,
                  FileWriter& out);

// Reads the sixteen fields, or gives the first failure's text ("io error: ...", "string is not valid
// utf8: ...", ...). Checks the encoding only, not the graph's consistency.
std::expected<IndexFileContents, std::string> decode_index(FileReader& in);

}  // namespace norvu_hnsw
