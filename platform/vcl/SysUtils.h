#pragma once

#include <exception>

#include "vcl/System.h"

// The base of every error the class library raises; its message is what the
// application's error box shows.
class Exception : public std::exception {
public:
    explicit Exception(AnsiString message) : message_(std::move(message)) {}
    const AnsiString& Message() const { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }

private:
    AnsiString message_;
};

// The silent abort: it stops a handler and shows nothing.
class EAbort : public Exception {
public:
    using Exception::Exception;
};

class EResNotFound : public Exception {
public:
    using Exception::Exception;
};

class EReadError : public Exception {
public:
    using Exception::Exception;
};

class EOutOfResources : public Exception {
public:
    using Exception::Exception;
};

// Files that cannot be made or opened.
class EFCreateError : public Exception {
public:
    using Exception::Exception;
};
class EFOpenError : public Exception {
public:
    using Exception::Exception;
};
class EWriteError : public Exception {
public:
    using Exception::Exception;
};

class EConvertError : public Exception {
public:
    using Exception::Exception;
};

AnsiString IntToStr(int value);
// Leading spaces, then an optional sign and decimal digits that fit 32 signed
// bits, or "$", "x", "X", "0x" or "0X" and hex digits that fit 32 bits; nothing after.
// Raises EConvertError "'%s' is not a valid integer value".
int StrToInt(const AnsiString& text);
