#pragma once
// The writing end of the runtime's bounded writers (see text.h for their
// result convention): writes what fits and counts everything.

#include <algorithm>
#include <cstddef>

namespace qvx_internal {

template <class T>
class BoundedOutput {
public:
    BoundedOutput(T* out, std::size_t size) : out_(size ? out : nullptr), size_(out ? size : 0) {}

    void Put(T c) { Put(&c, 1); }

    void Put(const T* text, std::size_t length)
    {
        if (const std::size_t fits = std::min(length, Room())) {
            std::copy(text, text + fits, out_ + written_);
            written_ += fits;
        }
        count_ += length;
    }

    void Fill(T c, std::size_t length)
    {
        if (const std::size_t fits = std::min(length, Room())) {
            std::fill_n(out_ + written_, fits, c);
            written_ += fits;
        }
        count_ += length;
    }

    // A unit (one encoded character) that is written whole or not at all;
    // once one did not fit, nothing more is written.
    void PutWhole(const T* unit, std::size_t length)
    {
        if (length > 0 && length <= Room()) {
            std::copy(unit, unit + length, out_ + written_);
            written_ += length;
        }
        count_ += length;
    }

    // Terminates the output and gives the result.
    std::size_t Finish()
    {
        if (!out_)
            return count_ + 1;
        out_[written_] = T();
        return written_ == count_ ? count_ : count_ + 1;
    }

private:
    // Nothing is written behind a cut.
    std::size_t Room() const { return written_ == count_ && written_ + 1 < size_ ? size_ - 1 - written_ : 0; }

    T* out_;
    std::size_t size_;
    std::size_t written_ = 0;
    std::size_t count_ = 0;
};

} // namespace qvx_internal
