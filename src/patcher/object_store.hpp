#pragma once
// The chunk objects under a cloud folder, as one pack stores them. Other
// packs, in this process or others, may store into the same cloud at the same
// time: each writes under temporary names of its own (ClaimedTemps), and an
// object, once at its name, is never absent again. A wrong one is replaced by
// a rename of a complete copy, never removed first; one that already holds
// its bytes is left as it is.
//
// The owner thread calls every member; put_in_place runs on the flush
// queue's thread.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "patcher/claimed_temps.hpp"
#include "patcher/error.hpp"
#include "patcher/flush_queue.hpp"
#include "platform/platform.hpp"

namespace tirnel::patcher {

class ObjectStore {
  public:
    // cloud, flushes and temps must outlive the store.
    ObjectStore(const std::filesystem::path& cloud, FlushQueue& flushes, ClaimedTemps& temps)
        : m_cloud(cloud), m_flushes(flushes), m_temps(temps) {}

    // Stores bytes, whose SHA-256 is hash, as the object of that hash, unless
    // this store has met the hash before or the object is there with those
    // bytes. The first object written into a folder first clears that folder
    // of temporary files that writers which have gone left behind. The
    // temporary file is written here; its flush and put_in_place follow on
    // the flush queue. Io when a folder or the temporary file cannot be made
    // or written, or the queue has failed.
    Result<void> put(const std::string& hash, std::span<const std::byte> bytes);

    // Once the flush queue has finished: every object put or found is at its
    // name as a file of its size. Otherwise Io naming the first that is not
    // (a cloud tidied or packed by an older tool at the same time).
    Result<void> check_in_place() const;

  private:
    const std::filesystem::path& m_cloud;
    FlushQueue& m_flushes;
    ClaimedTemps& m_temps;
    std::unordered_map<std::string, std::uint64_t> m_sizes;  // by hash
    std::unordered_set<std::string> m_tidied;                // folders, as UTF-8
};

// Puts the flushed temporary file at tmp (held open as file) in place as the
// object of hash and size. Where the object is already there with those
// bytes, it stays untouched and the temporary file goes. Otherwise the
// temporary file is renamed over the name; a rename that fails is still
// success when the object then holds the bytes (Windows refuses to replace a
// file that another process holds open, as a pack checking that same object
// does). Other failures are Io, the temporary file left beside the name.
Result<void> put_in_place(platform::File& file, const std::filesystem::path& tmp,
                          const std::filesystem::path& object, std::string_view hash,
                          std::uint64_t size);

}  // namespace tirnel::patcher
