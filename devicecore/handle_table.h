// Connection handles: small integers (1..kCapacity) naming live sessions, safe between
// threads. A closed handle's number is not handed out again until the others have been used,
// so a stale handle is refused rather than reaching a newer session.
#ifndef VARNOTTE_DEVICECORE_HANDLE_TABLE_H
#define VARNOTTE_DEVICECORE_HANDLE_TABLE_H

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace varnotte::devicecore {

template <typename T> class CHandleTable {
  public:
    explicit CHandleTable(uint32_t capacity = 256) : slots_(capacity), last_(capacity - 1) {}

    // 0 when the table is full.
    uint32_t Add(std::shared_ptr<T> item) {
        std::lock_guard<std::mutex> guard(mutex_);
        const uint32_t n = static_cast<uint32_t>(slots_.size());
        for (uint32_t step = 1; step <= n; ++step) {
            uint32_t index = (last_ + step) % n;
            if (!slots_[index]) {
                slots_[index] = std::move(item);
                last_ = index;
                return index + 1;
            }
        }
        return 0;
    }

    // Null for a handle that names no live session.
    std::shared_ptr<T> Find(uint32_t handle) const {
        std::lock_guard<std::mutex> guard(mutex_);
        return handle >= 1 && handle <= slots_.size() ? slots_[handle - 1] : nullptr;
    }

    std::shared_ptr<T> Remove(uint32_t handle) {
        std::lock_guard<std::mutex> guard(mutex_);
        if (handle < 1 || handle > slots_.size()) {
            return nullptr;
        }
        std::shared_ptr<T> item = std::move(slots_[handle - 1]);
        slots_[handle - 1].reset();
        return item;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<T>> slots_;
    uint32_t last_; // index of the last handle given out
};

} // namespace varnotte::devicecore

#endif // VARNOTTE_DEVICECORE_HANDLE_TABLE_H
