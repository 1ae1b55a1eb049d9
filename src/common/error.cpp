/*
 * Keeps an error message with an optional chain of causes, and converts between errors, exceptions
 * and text.
 */
#include "common/error.hpp"

#include <stdexcept>

namespace orvin {

Error::Error(std::string message) : message_(std::move(message)) {}

// The cause is held by a shared pointer to const, so copies of an error can share one chain.
Error::Error(std::string message, Error cause)
    : message_(std::move(message)), cause_(std::make_shared<const Error>(std::move(cause))) {}

std::string Error::chain_text() const {
    std::vector<const Error*> causes;
    // Runs from the nearest cause to the root, which is the order they are printed in.
    for (const Error* c = cause(); c != nullptr; c = c->cause()) causes.push_back(c);
    std::string out = message_;
    if (causes.empty()) return out;
    out += "\n\nCaused by:";
    // A lone cause is printed without a number; two or more are numbered from 0, as in "0: read
    // failed", then "1: disk full".
    if (causes.size() == 1) {
        out += "\n    " + causes.front()->message();
        return out;
    }
    for (std::size_t i = 0; i < causes.size(); ++i) {
        out += "\n    " + std::to_string(i) + ": " + causes[i]->message();
    }
    return out;
}

std::string exception_text(const std::exception_ptr& failure) {
    try {
        // Rethrowing is the way to reach the exception behind the pointer, which must not be null.
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "an exception of an unknown type";
    }
}

// Carries the outermost message alone; the causes are not part of the exception's text.
void throw_exception_from_error(const Error& e, const boost::source_location&) {
    throw std::runtime_error(e.message());
}

}  // namespace orvin
