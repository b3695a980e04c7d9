/*
 * Keeps a process-wide list of the byte ranges that live ArrayAccess objects cover, and refuses a
 * new access that overlaps a held one when either of the two is exclusive. Constructing an
 * ArrayAccess goes through take, which checks and then records an entry. Its id is the object's
 * only link to that entry, and release or the destructor uses it to remove the entry again.
 */
#include <cstdint>
#include <vector>

#include "array/schedule_array.hpp"
#include "common/internal_stop.hpp"

namespace brisval {
namespace {

// The bytes that an array's cells can touch: [first, last), empty when it has no cells.
struct ByteRange {
    std::uintptr_t first = 0;
    std::uintptr_t last = 0;

    // Compares whole ranges, not cells: two columns of one C-order array interleave and so count
    // as overlapping, though they share no cell.
    bool overlaps(const ByteRange& other) const noexcept {
        return first < last && other.first < other.last && first < other.last && other.first < last;
    }
};

// A negative stride reaches below the data pointer, so low and high are summed apart. With start
// 1000, shape (3, 4), strides (-32, 8) and 8-byte items, low is -64 and high is 24, giving [936,
// 1032).
ByteRange byte_range(PyArrayObject* array) {
    auto start = reinterpret_cast<std::uintptr_t>(PyArray_BYTES(array));
    std::intptr_t low = 0;
    std::intptr_t high = 0;
    for (int axis = 0; axis < PyArray_NDIM(array); ++axis) {
        npy_intp extent = PyArray_DIM(array, axis);
        if (extent == 0) return {};
        npy_intp reach = (extent - 1) * PyArray_STRIDE(array, axis);
        (reach < 0 ? low : high) += reach;
    }
    return {start + static_cast<std::uintptr_t>(low),
            start + static_cast<std::uintptr_t>(high) + PyArray_ITEMSIZE(array)};
}

struct Access {
    std::uint64_t id;
    ByteRange bytes;
    bool exclusive;
};

// Process-wide, guarded by the interpreter lock. Views of one buffer are recognised by the
// memory they cover, whatever their chain of bases, so no sharing is ever missed.
std::vector<Access> registry;
std::uint64_t last_id = 0;

constexpr const char* REFUSAL = "array access refused: ";

std::uint64_t take(PyArrayObject* array, bool exclusive) {
    if (exclusive && !PyArray_ISWRITEABLE(array)) stop(std::string(REFUSAL) + "NotWriteable");
    ByteRange bytes = byte_range(array);
    for (const Access& held : registry)
        if ((exclusive || held.exclusive) && held.bytes.overlaps(bytes))
            stop(std::string(REFUSAL) + "AlreadyBorrowed");
    // Pushed only after both checks, so a refusal leaves no entry behind. Ids start at 1, which
    // keeps 0 free to mean nothing held.
    registry.push_back({++last_id, bytes, exclusive});
    return last_id;
}

void give_back(std::uint64_t id) noexcept {
    for (auto it = registry.begin(); it != registry.end(); ++it)
        if (it->id == id) {
            registry.erase(it);
            return;
        }
}

}  // namespace

ArrayAccess::ArrayAccess(PyArrayObject* array, bool exclusive)
    : id_(take(array, exclusive)), array_(PyRef::borrow(reinterpret_cast<PyObject*>(array))) {}

ArrayAccess ArrayAccess::shared(PyArrayObject* array) { return ArrayAccess(array, false); }
ArrayAccess ArrayAccess::exclusive(PyArrayObject* array) { return ArrayAccess(array, true); }

// The source's id becomes 0, so its destructor does not give back the entry that now belongs to
// this object.
ArrayAccess::ArrayAccess(ArrayAccess&& other) noexcept
    : id_(std::exchange(other.id_, 0)), array_(std::move(other.array_)) {}

ArrayAccess::~ArrayAccess() { release(); }

void ArrayAccess::release() noexcept {
    // Zeroing the id makes a second call, such as the destructor's after an early release, leave
    // the registry alone.
    if (id_ != 0) give_back(std::exchange(id_, 0));
    array_ = PyRef();
}

}  // namespace brisval
