#pragma once

#include <string>
#include <system_error>
#include <utility>

namespace capture {

// What a step of the capture library answers: done, or what failed and the
// errno value behind it (0 where the system gave none). Steps stop at their
// first failure and hand it up; the public call that began them logs it, once,
// and nothing below it does.
class [[nodiscard]] Result {
public:
    static Result Done() { return Result(); }
    static Result Failed(std::string what, int error = 0) { return Result(std::move(what), error); }

    bool Ok() const { return ok_; }
    const std::string& What() const { return what_; }
    int Error() const { return error_; }
    // What failed, and the system's reason where there is one: "cannot open: No such device".
    std::string Text() const { return error_ != 0 ? what_ + ": " + std::system_category().message(error_) : what_; }

private:
    Result() = default;
    Result(std::string what, int error) : ok_(false), what_(std::move(what)), error_(error) {}

    bool ok_ = true;
    std::string what_;
    int error_ = 0;
};

}  // namespace capture
