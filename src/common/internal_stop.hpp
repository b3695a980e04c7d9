// The one failure mechanism of the native code: a failed internal check.
// Plain C++, usable from the core; the boundary turns it into PanicException.
#pragma once

#include <cstdint>
#include <exception>
#include <source_location>
#include <string>

namespace brisval {

// Thrown by `stop` after the diagnostic has been written to standard error.
class InternalStop : public std::exception {
public:
    explicit InternalStop(std::string message) : message_(std::move(message)) {}
    const char* what() const noexcept override { return message_.c_str(); }
    const std::string& message() const noexcept { return message_; }

private:
    std::string message_;
};

// Writes "thread ..., location: message" to standard error, then throws InternalStop.
[[noreturn]] void stop(std::string message,
                       std::source_location where = std::source_location::current());

inline void check(bool condition, const char* message,
                  std::source_location where = std::source_location::current()) {
    if (!condition) [[unlikely]]
        stop(message, where);
}

// Stops unless index < length; the message names both.
[[noreturn]] void stop_index_out_of_bounds(std::uint64_t index, std::uint64_t length,
                                           std::source_location where);

inline void check_index(std::uint64_t index, std::uint64_t length,
                        std::source_location where = std::source_location::current()) {
    if (index >= length) [[unlikely]]
        stop_index_out_of_bounds(index, length, where);
}

}  // namespace brisval
