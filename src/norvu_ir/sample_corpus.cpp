/*
 * Builds a fixed corpus of ten short documents, ids doc1 to doc10, on category theory, functional
 * programming and graph search. The rows form a compile-time table of string literals.
 * create_sample_corpus turns each row into a Document in table order and hands the list to
 * DocumentCorpus::from_documents.
 */
#include "norvu_ir/document.h"

namespace norvu_ir {
namespace {

// One document as literal text. The pointers refer to string literals, which live for the whole
// program, so the table can be constexpr and needs no cleanup.
struct SampleRow {
  const char* id;
  const char* title;
  const char* content;
};

// The ids are all distinct, so a lookup by any of them finds the one document with that id. The
// texts go through the same analysis as queries: "Breadth-First" becomes the terms breadth and
// first, "O(V + E)" becomes o, v and e, and "A*" yields only a, which is a stop word and is
// dropped.
constexpr SampleRow kSampleRows[] = {
    {"doc1", "Introduction to Category Theory",
     "Category theory is a general theory of mathematical structures and their relations. It provides a "
     "unifying framework for mathematics. Categories consist of objects and morphisms. Morphisms are "
     "structure-preserving maps between objects. Composition of morphisms is associative. Every object has "
     "an identity morphism. Functors map between categories preserving structure."},
    {"doc2", "Functors and Natural Transformations",
     "Functors are structure-preserving maps between categories. A functor F maps objects to objects and "
     "morphisms to morphisms. Natural transformations provide morphisms between functors. They satisfy a "
     "naturality condition. Examples include the list functor and maybe functor. Functors preserve "
     "composition and identities."},
    {"doc3", "Coalgebras and Dynamics",
     "Coalgebras capture generative or productive processes. A coalgebra consists of a carrier and a "
     "structure map from the carrier to a functor applied to the carrier. Unlike algebras which fold or "
     "consume, coalgebras unfold or produce. They are perfect for modeling dynamics, streams, and transition "
     "systems. The structure map determines how states evolve."},
    {"doc4", "Functional Programming Basics",
     "Functional programming emphasizes pure functions and immutable data structures. Functions are "
     "first-class citizens. Higher-order functions accept functions as arguments. Map, filter, and reduce "
     "are fundamental operations. Recursion replaces iteration. Functional programming draws heavily from "
     "lambda calculus and category theory."},
    {"doc5", "Monads in Programming",
     "Monads are a design pattern from category theory used in functional programming. A monad wraps values "
     "with context. The Maybe monad handles nullable values. The List monad represents nondeterminism. The "
     "State monad encapsulates stateful computation. Monads have unit and bind operations satisfying monad "
     "laws."},
    {"doc6", "Breadth-First Search Algorithm",
     "BFS explores a graph level by level. It uses a queue data structure. BFS finds shortest paths in "
     "unweighted graphs. Time complexity is O(V + E). Applications include web crawling, social networks, "
     "and GPS navigation. BFS is complete and optimal for unweighted graphs."},
    {"doc7", "Depth-First Search Algorithm",
     "DFS explores as far as possible along each branch before backtracking. It uses a stack data structure "
     "or recursion. DFS is used for topological sorting, cycle detection, and maze solving. Time complexity "
     "is O(V + E). DFS is not guaranteed to find shortest paths."},
    {"doc8", "Advanced Search Techniques",
     "Modern search algorithms combine multiple techniques. A* search uses heuristics for efficient "
     "pathfinding. Iterative deepening combines BFS and DFS benefits. Bidirectional search starts from both "
     "ends. Best-first search uses priority queues. These algorithms are used in AI, robotics, and game "
     "development."},
    {"doc9", "Lambda Calculus Foundations",
     "Lambda calculus is a formal system for expressing computation through function abstraction and "
     "application. It consists of variables, abstraction, and application. Church encoding represents data "
     "as functions. Lambda calculus is Turing complete. It forms the theoretical basis for functional "
     "programming languages."},
    {"doc10", "Category Theory Applications",
     "Category theory has applications in computer science, physics, and linguistics. In programming, it "
     "provides abstractions like functors and monads. In database theory, it models schemas and queries. In "
     "quantum mechanics, it describes quantum processes. Type theory and category theory are deeply "
     "connected. Categorical logic provides foundations for constructive mathematics."},
};

}  // namespace

// Builds a fresh corpus on every call; nothing is cached between calls.
DocumentCorpus create_sample_corpus() {
  std::vector<Document> documents;
  // std::size of the table is 10, so the vector allocates once.
  documents.reserve(std::size(kSampleRows));
  // emplace_back passes the three literals straight to Document's constructor, one row after
  // another in table order.
  for (const SampleRow& row : kSampleRows) documents.emplace_back(row.id, row.title, row.content);
  // from_documents receives the ten documents in table order, doc1 first.
  return DocumentCorpus::from_documents(std::move(documents));
}

}  // namespace norvu_ir
