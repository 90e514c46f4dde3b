#pragma once
// Errors as values: an operation that can fail returns Result<T>, holding
// either the value or an Error with a readable message.
#include <string>
#include <utility>
#include <variant>

namespace vantorell {

enum class ErrorCode {
    Io,          // the device or file could not be opened or read
    NotFound,    // the thing asked for is not there
    Damaged,     // on-disk data that fails its own checks
    NotThisFormat,
    Invalid,     // bad input from a user, a log or a definition file
    NoSpace,
    Exists,      // a file that must not be replaced is already there
    Cancelled,
};

struct Error {
    ErrorCode code = ErrorCode::Io;
    std::string message;
};

template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : state_(std::move(value)) {}
    Result(Error error) : state_(std::move(error)) {}

    [[nodiscard]] bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& value() { return std::get<0>(state_); }
    const T& value() const { return std::get<0>(state_); }
    T& operator*() { return value(); }
    const T& operator*() const { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    const Error& error() const { return std::get<1>(state_); }

private:
    std::variant<T, Error> state_;
};

// For operations that return nothing on success.
struct Done {};
using Status = Result<Done>;
inline Status Ok() { return Done{}; }

inline Error MakeError(ErrorCode code, std::string message) { return Error{code, std::move(message)}; }

}  // namespace vantorell
