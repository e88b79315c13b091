#include "invoice/value_store.h"

#include <algorithm>
#include <new>

namespace varnotte {

CValueStore::~CValueStore() {
    while (last_ != nullptr) {
        Chunk* previous = last_->previous;
        ::operator delete(last_);
        last_ = previous;
    }
}

void CValueStore::ExpectBytes(std::size_t bytes) {
    nextChunkBytes_ = std::min(std::max(nextChunkBytes_, bytes), kChunkCap);
}

FieldValue CValueStore::KeepBeyondChunk(FieldValue value) {
    NewChunk(value.size());
    return Put(value);
}

FieldValue CValueStore::KeepBeyondChunk(FieldValue value, std::string& text) {
    if (value.size() <= kTakeWholeBytes) {
        return KeepBeyondChunk(value);
    }
    // The view is taken again from the string in the list, wherever its bytes now lie.
    const std::size_t offset = static_cast<std::size_t>(value.data() - text.data());
    taken_.push_front(std::move(text));
    text.clear();
    return FieldValue(taken_.front().data() + offset, value.size());
}

void CValueStore::NewChunk(std::size_t bytes) {
    const std::size_t capacity = std::max(bytes, nextChunkBytes_);
    Chunk* chunk = static_cast<Chunk*>(::operator new(sizeof(Chunk) + capacity));
    chunk->previous = last_;
    last_ = chunk;
    next_ = reinterpret_cast<char*>(chunk + 1);
    end_ = next_ + capacity;
    nextChunkBytes_ = std::min(2 * nextChunkBytes_, kChunkCap);
}

} // namespace varnotte
