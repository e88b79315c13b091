// Where a handler's values live: one store per handler, so that a value read costs no heap block
// of its own. A handler's members are views into it: into the document texts it holds (a plain
// value is a view of the text it was read from, no copy), into its chunks (decoded values,
// attributes, formatted amounts), or into static text for the letters and messages a handler
// sets; valid while the handler lives. Nothing of the invoice outlives the handler.
#ifndef VARNOTTE_INVOICE_VALUE_STORE_H
#define VARNOTTE_INVOICE_VALUE_STORE_H

#include "invoice/field_util.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <forward_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace varnotte {

// The type of every value a handler reads: bytes that its CValueStore (or static text) holds.
using FieldValue = std::string_view;

// Bytes kept in chunks that never move, so that a view stays valid until the store goes. The
// few values a usual invoice keeps here (decoded ones, attributes, amounts) fit the room inside
// the store: no heap block at all.
class CValueStore {
  public:
    CValueStore() = default;
    CValueStore(const CValueStore&) = delete;
    CValueStore& operator=(const CValueStore&) = delete;
    ~CValueStore();

    // The next chunk, when one is needed, holds at least this many bytes (at most kChunkCap).
    void ExpectBytes(std::size_t bytes);
    // Keeps a document's text, which values may view, for as long as the store. Its bytes stay
    // where they are: a string longer than its own object holds its bytes apart from it, and a
    // move hands them over (ParseWithRules views no shorter text).
    void Hold(std::string&& text) {
        if (held_.empty()) {
            held_ = std::move(text);
        } else {
            taken_.push_front(std::move(text)); // a later ParseInvoice on the same handler
        }
    }
    // A view of a copy of value.
    FieldValue Keep(FieldValue value) {
        if (value.size() > static_cast<std::size_t>(end_ - next_)) {
            return KeepBeyondChunk(value);
        }
        return Put(value);
    }
    // The same for value, which lies within text (decoded or read just now): a long text is
    // taken whole instead of copied, so that a long field is never held twice. text is left
    // empty then.
    FieldValue Keep(FieldValue value, std::string& text) {
        if (value.size() > static_cast<std::size_t>(end_ - next_)) {
            return KeepBeyondChunk(value, text);
        }
        return Put(value);
    }
    // bytes that stay as long as the store, aligned for an object of alignment align (a power
    // of two, at most that of operator new): the blocks of a handler's item lists.
    void* Allocate(std::size_t bytes, std::size_t align) {
        if (bytes + align > static_cast<std::size_t>(end_ - next_)) {
            NewChunk(bytes + align);
        }
        const auto misalign = reinterpret_cast<std::uintptr_t>(next_) & (align - 1);
        next_ += misalign != 0 ? align - misalign : 0;
        void* const block = next_;
        next_ += bytes;
        return block;
    }
    // Room for bytes more; Commit(n) keeps the first n of them (n <= bytes) and views them.
    char* Room(std::size_t bytes) {
        if (bytes > static_cast<std::size_t>(end_ - next_)) {
            NewChunk(bytes);
        }
        return next_;
    }
    FieldValue Commit(std::size_t bytes) {
        const FieldValue kept(next_, bytes);
        next_ += bytes;
        return kept;
    }

  private:
    // A value above this is taken whole by Keep(value, text) when the chunk has no room for it.
    static constexpr std::size_t kTakeWholeBytes = 1024;
    static constexpr std::size_t kFirstChunk = 512;
    // Large enough that a long invoice's chunks are pages of their own, given back when freed
    // (docs/performance.md, "handler values in one store").
    static constexpr std::size_t kChunkCap = std::size_t{1} << 20;
    struct Chunk {
        Chunk* previous;
    };
    // value fits the chunk.
    FieldValue Put(FieldValue value) {
        if (value.empty()) {
            return FieldValue();
        }
        CopyBytes(next_, value.data(), value.size());
        return Commit(value.size());
    }
    FieldValue KeepBeyondChunk(FieldValue value);
    FieldValue KeepBeyondChunk(FieldValue value, std::string& text);
    void NewChunk(std::size_t bytes);

    static constexpr std::size_t kOwnRoom = 256;
    char ownRoom_[kOwnRoom];
    Chunk* last_ = nullptr;
    char* next_ = ownRoom_;
    char* end_ = ownRoom_ + kOwnRoom;
    std::size_t nextChunkBytes_ = kFirstChunk;
    std::string held_;                     // the first document text held
    std::forward_list<std::string> taken_; // long texts taken whole, later document texts
};

// The allocator of a handler's item lists: their blocks lie in the handler's store, so that a
// list costs no heap block of its own in a usual invoice; they go with the store.
template <class T> class CStoreAllocator {
  public:
    using value_type = T;
    explicit CStoreAllocator(CValueStore& store) noexcept : store_(&store) {}
    template <class U>
    CStoreAllocator(const CStoreAllocator<U>& other) noexcept // NOLINT: rebinding
        : store_(other.Store()) {}
    T* allocate(std::size_t n) {
        return static_cast<T*>(store_->Allocate(n * sizeof(T), alignof(T)));
    }
    void deallocate(T*, std::size_t) noexcept {} // a list grows rarely: its old block stays
    CValueStore* Store() const noexcept { return store_; }
    friend bool operator==(const CStoreAllocator& a, const CStoreAllocator& b) noexcept {
        return a.store_ == b.store_;
    }
    friend bool operator!=(const CStoreAllocator& a, const CStoreAllocator& b) noexcept {
        return a.store_ != b.store_;
    }

  private:
    CValueStore* store_;
};

// A handler's item list, in its store.
template <class Item> using ItemList = std::vector<Item, CStoreAllocator<Item>>;

} // namespace varnotte

#endif // VARNOTTE_INVOICE_VALUE_STORE_H
