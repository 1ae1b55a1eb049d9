#pragma once
// Errors as values: a display text plus an optional cause, rendered as a chain.
#include <boost/system/result.hpp>

#include <exception>
#include <memory>
#include <string>
#include <vector>

namespace orvin {

class Error {
public:
    Error() = default;  // needed by boost::system::result; an empty text
    explicit Error(std::string message);
    Error(std::string message, Error cause);

    const std::string& message() const noexcept { return message_; }
    const Error* cause() const noexcept { return cause_.get(); }

    // The top-level text, an empty line, "Caused by:" and one indented line per cause.
    std::string chain_text() const;

private:
    std::string message_;
    std::shared_ptr<const Error> cause_;
};

template <class T>
using Result = boost::system::result<T, Error>;

// The text of a caught exception: what() of a std::exception, a fixed text for anything else.
std::string exception_text(const std::exception_ptr& failure);

// Called by boost::system::result::value() on an error; only reached by a programming mistake.
[[noreturn]] void throw_exception_from_error(const Error& e, const boost::source_location& loc);

}  // namespace orvin
