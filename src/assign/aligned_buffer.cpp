#include "assign/aligned_buffer.hpp"

#include <new>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define BRISVAL_POISON(data, bytes) ASAN_POISON_MEMORY_REGION(data, bytes)
#define BRISVAL_UNPOISON(data, bytes) ASAN_UNPOISON_MEMORY_REGION(data, bytes)
#else
#define BRISVAL_POISON(data, bytes) ((void)(data), (void)(bytes))
#define BRISVAL_UNPOISON(data, bytes) ((void)(data), (void)(bytes))
#endif

namespace brisval::scratch {
namespace {

// A solve takes four blocks. Kept are blocks of up to 64 KiB, the buffers of a few dozen
// teams: larger ones cost the allocator little next to the solve that needs them, and a
// thread keeps at most 512 KiB.
constexpr std::size_t KEPT_BLOCKS = 8;
constexpr std::size_t LARGEST_KEPT = std::size_t{64} << 10;

// Trivially destructible, so it can still be read while the thread's destructors run;
// `closed` tells give_back that Closer has emptied it, and that it keeps nothing more.
struct Shelf {
    Block kept[KEPT_BLOCKS];
    std::size_t count;
    bool closed;
};
constinit thread_local Shelf shelf{};

// The thread's shelf, looked up once per use: inlined, the compiler repeats the look-up (a
// call into the dynamic loader) at every access.
[[gnu::noinline]] Shelf& thread_shelf() noexcept { return shelf; }

void release(Block block) noexcept { ::operator delete(block.data, std::align_val_t{CACHE_LINE}); }

struct Closer {
    ~Closer() {
        shelf.closed = true;
        for (std::size_t k = 0; k < shelf.count; ++k) {
            BRISVAL_UNPOISON(shelf.kept[k].data, shelf.kept[k].bytes);
            release(shelf.kept[k]);
        }
        shelf.count = 0;
    }
};

}  // namespace

Block take(std::size_t bytes) {
    bytes = std::max<std::size_t>(bytes, 1);
    Shelf& here = thread_shelf();
    // The smallest kept block that fits.
    std::size_t best = here.count;
    for (std::size_t k = 0; k < here.count; ++k)
        if (here.kept[k].bytes >= bytes &&
            (best == here.count || here.kept[k].bytes < here.kept[best].bytes))
            best = k;
    if (best == here.count) return {::operator new(bytes, std::align_val_t{CACHE_LINE}), bytes};
    const Block block = here.kept[best];
    here.kept[best] = here.kept[--here.count];
    BRISVAL_UNPOISON(block.data, block.bytes);
    return block;
}

void give_back(Block block) noexcept {
    Shelf& here = thread_shelf();
    if (block.bytes <= LARGEST_KEPT && here.count < KEPT_BLOCKS && !here.closed) {
        if (here.count == 0) {
            // Constructed once per thread that keeps a block, to free what it keeps at its end.
            static thread_local Closer closer;
        }
        if (!here.closed) {
            BRISVAL_POISON(block.data, block.bytes);
            here.kept[here.count++] = block;
            return;
        }
    }
    release(block);
}

}  // namespace brisval::scratch
