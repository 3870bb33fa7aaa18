// SPDX-License-Identifier: GPL-2.0-or-later
// Value-or-error holders: nothing in the system throws, so every failure that has
// to travel back to a caller comes in a Result (or an Optional, whose error side is empty).
#pragma once

#include "asserts.h"

#include <new>
#include <utility>

namespace SKV {

namespace detail {
struct NoResultData { };
struct OptionalNoErrorData { };
} // namespace detail

// Holds exactly one live member of the union, and _isError tells which. T and Error must be
// different types, or the two converting constructors would clash; both conversions are implicit,
// so a function can simply return either a value or an error.
template <typename T, typename Error>
class Result
{
public:
    Result(T value) : _isError(false) { new (&_result) T(std::move(value)); }
    Result(Error error) : _isError(true) { new (&_error) Error(std::move(error)); }

    Result(const Result &other) : _isError(other._isError)
    {
        if (_isError)
            new (&_error) Error(other._error);
        else
            new (&_result) T(other._result);
    }

    // The source keeps its flag and a moved-from member, which its own destructor still destroys.
    Result(Result &&other) noexcept : _isError(other._isError)
    {
        if (_isError)
            new (&_error) Error(std::move(other._error));
        else
            new (&_result) T(std::move(other._result));
    }

    Result &operator=(const Result &other)
    {
        if (&other != this) {
            // The old member must go before the flag changes, since release() picks the destructor
            // by it. The self-check above keeps this from destroying the very object about to be
            // copied.
            release();
            _isError = other._isError;
            if (_isError)
                new (&_error) Error(other._error);
            else
                new (&_result) T(other._result);
        }
        return *this;
    }

    Result &operator=(Result &&other) noexcept
    {
        if (&other != this) {
            release();
            _isError = other._isError;
            if (_isError)
                new (&_error) Error(std::move(other._error));
            else
                new (&_result) T(std::move(other._result));
        }
        return *this;
    }

    ~Result() { release(); }

    explicit operator bool() const { return !_isError; }
    bool isValid() const { return !_isError; }

    const T &operator*() const &
    {
        SKV_ASSERT(!_isError);
        return valueOrFallback();
    }
    // On a temporary the value is moved out and returned by value, so that no reference to the
    // dying Result is left behind.
    T operator*() &&
    {
        SKV_ASSERT(!_isError);
        return _isError ? T() : std::move(_result);
    }
    const T *operator->() const
    {
        SKV_ASSERT(!_isError);
        return &valueOrFallback();
    }
    const T &get() const
    {
        SKV_ASSERT(!_isError);
        return valueOrFallback();
    }

    const Error &error() const &
    {
        SKV_ASSERT(_isError);
        if (!_isError) {
            static const Error fallback {};
            return fallback;
        }
        return _error;
    }
    Error error() &&
    {
        SKV_ASSERT(_isError);
        return _isError ? std::move(_error) : Error();
    }

private:
    // Reading the wrong side is a programming error; it yields a default, never released storage.
    const T &valueOrFallback() const
    {
        if (_isError) {
            static const T fallback {};
            return fallback;
        }
        return _result;
    }

    // Leaves no live member and the flag unchanged, so a caller must build a new member at once or
    // be the destructor.
    void release()
    {
        if (_isError)
            _error.~Error();
        else
            _result.~T();
    }

    // The compiler neither builds nor destroys union members by itself, hence the placement new
    // and release().
    union {
        T _result;
        Error _error;
    };
    bool _isError;
};

template <typename Error>
class Result<void, Error> : public Result<detail::NoResultData, Error>
{
public:
    using Result<detail::NoResultData, Error>::Result;
    Result() : Result<detail::NoResultData, Error>(detail::NoResultData {}) { }
};

// Presence is what counts, not the value: Optional<int>(0) tests true, Optional<int>() false.
template <typename T>
class Optional : public Result<T, detail::OptionalNoErrorData>
{
public:
    using Result<T, detail::OptionalNoErrorData>::Result;
    Optional() : Optional(detail::OptionalNoErrorData {}) { }
};

} // namespace SKV
