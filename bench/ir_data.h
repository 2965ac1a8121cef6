// Loading the shared IR data sets (JSON Lines corpora and queries, TSV relevance judgements) for the
// text engine's benchmarks.
#pragma once

#include <cstdint>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "norvu_ir/document.h"

// g++ 12 wrongly sees an uninitialised map when Document's constructor moves an empty optional metadata.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

namespace norvu_bench {

// The string fields of one flat JSON object, such as {"id": "1", "title": "...", "text": "..."}.
// Values that are not strings are skipped; escapes, \u ones with surrogate pairs included, are decoded.
class JsonLine {
 public:
  // Parsing runs eagerly, so a malformed line throws std::runtime_error from the constructor.
  explicit JsonLine(std::string_view line) : text_(line) { parse(); }
  std::string get(const std::string& key) const {
    const auto found = fields_.find(key);
    return found == fields_.end() ? std::string() : found->second;
  }

 private:
  void parse() {
    skip_space();
    expect('{');
    for (skip_space(); peek() != '}';) {
      std::string key = string_value();
      skip_space();
      expect(':');
      skip_space();
      if (peek() == '"') {
        // A key repeated in one object keeps its last value.
        fields_[key] = string_value();
      } else {
        while (peek() != ',' && peek() != '}') ++at_;
      }
      skip_space();
      // A comma followed directly by '}' also ends the loop.
      if (peek() == ',') ++at_, skip_space();
    }
  }

  std::string string_value() {
    expect('"');
    std::string out;
    while (peek() != '"') {
      const char c = text_[at_++];
      if (c != '\\') {
        out.push_back(c);
        continue;
      }
      const char e = text_[at_++];
      switch (e) {
        case 'n':
          out.push_back('\n');
          break;
        case 't':
          out.push_back('\t');
          break;
        case 'r':
          out.push_back('\r');
          break;
        case 'b':
          out.push_back('\b');
          break;
        case 'f':
          out.push_back('\f');
          break;
        case 'u':
          append_utf8(out, code_point());
          break;
        default:
          out.push_back(e);
      }
    }
    // Consumes the closing quote.
    ++at_;
    return out;
  }

  std::uint32_t hex4() {
    // std::stoul throws std::invalid_argument when no hex digit is found.
    const std::uint32_t value = std::stoul(std::string(text_.substr(at_, 4)), nullptr, 16);
    at_ += 4;
    return value;
  }

  std::uint32_t code_point() {
    const std::uint32_t high = hex4();
    if (high >= 0xD800 && high < 0xDC00 && text_.substr(at_, 2) == "\\u") {
      at_ += 2;
      const std::uint32_t low = hex4();
      return 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00);
    }
    return high;
  }

  // Writes one to four UTF-8 bytes by range; 0xE9 becomes 0xC3 0xA9.
  static void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }

  char peek() const {
    // Every read goes through peek, so a line cut short throws instead of reading past its end.
    if (at_ >= text_.size()) throw std::runtime_error("truncated JSON line");
    return text_[at_];
  }
  void expect(char c) {
    if (peek() != c) throw std::runtime_error(std::string("JSON: expected ") + c);
    ++at_;
  }
  // Newlines never need skipping because read_lines splits on them; a trailing '\r' is skipped
  // here.
  void skip_space() {
    while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\r')) ++at_;
  }

  // Only a view is kept, so the parsed line must outlive this object until parsing and every get
  // are done.
  std::string_view text_;
  std::size_t at_ = 0;
  std::map<std::string, std::string> fields_;
};

inline std::vector<std::string> read_lines(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot open " + path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    // Empty lines are dropped, so blank lines never reach the JSON parser.
    if (!line.empty()) lines.push_back(std::move(line));
  }
  return lines;
}

// NORVU_DATA_DIR must be a string literal, because it is joined to "/ir/" at compile time.
inline std::string data_dir() { return NORVU_DATA_DIR "/ir/"; }

// corpus.jsonl of a data set, as documents (id, title, text) in file order.
inline std::vector<norvu_ir::Document> load_documents(const std::string& set) {
  const std::vector<std::string> lines = read_lines(data_dir() + set + "/corpus.jsonl");
  std::vector<norvu_ir::Document> documents;
  documents.reserve(lines.size());
  for (const std::string& line : lines) {
    const JsonLine json(line);
    // A missing field becomes an empty string, and documents keep their file order.
    documents.emplace_back(json.get("id"), json.get("title"), json.get("text"));
  }
  return documents;
}

struct Query {
  std::string id;
  std::string text;
};

inline std::vector<Query> load_queries(const std::string& set) {
  std::vector<Query> queries;
  for (const std::string& line : read_lines(data_dir() + set + "/queries.jsonl")) {
    const JsonLine json(line);
    queries.push_back({json.get("id"), json.get("text")});
  }
  return queries;
}

// qrels.tsv: query id -> (document id -> relevance), only relevance > 0.
inline std::map<std::string, std::map<std::string, int>> load_qrels(const std::string& set) {
  std::map<std::string, std::map<std::string, int>> qrels;
  const auto lines = read_lines(data_dir() + set + "/qrels.tsv");
  // Each row holds query id, document id and relevance, separated by tabs; "q1\td7\t2" gives a =
  // 2, b = 5 and qrels["q1"]["d7"] = 2.
  for (std::size_t i = 1; i < lines.size(); ++i) {  // header first
    const std::string& line = lines[i];
    const std::size_t a = line.find('\t');
    const std::size_t b = line.find('\t', a + 1);
    const int relevance = std::stoi(line.substr(b + 1));
    // Relevance 0 is dropped, so a query with only zero judgements is absent from the map, and a
    // repeated pair keeps its last value.
    if (relevance > 0) qrels[line.substr(0, a)][line.substr(a + 1, b - a - 1)] = relevance;
  }
  return qrels;
}

}  // namespace norvu_bench
