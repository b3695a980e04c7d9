/*
 * Reports a failed internal check: one line with thread, location and message goes to standard
 * error, then the same message is thrown as InternalStop.
 */
#include "common/internal_stop.hpp"

#include <cstdio>
#include <sstream>
#include <thread>

namespace brisval {

void stop(std::string message, std::source_location where) {
    std::ostringstream thread_id;
    // A thread id has a stream operator but no printf conversion, so it becomes text first.
    thread_id << std::this_thread::get_id();
    std::fprintf(stderr, "brisval: thread %s stopped at %s:%u: %s\n", thread_id.str().c_str(),
                 where.file_name(), static_cast<unsigned>(where.line()), message.c_str());
    std::fflush(stderr);
    throw InternalStop(std::move(message));
}

void stop_index_out_of_bounds(std::uint64_t index, std::uint64_t length,
                              std::source_location where) {
    stop("array index out of bounds: index " + std::to_string(index) + " is not below length " +
             std::to_string(length),
         where);
}

}  // namespace brisval
