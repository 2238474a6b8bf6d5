// Small vector and matrix containers of the fit numerics.
//
// NRVec owns a plain array; NRMat owns one contiguous block of rows x columns
// elements plus an array of row pointers into it (row i starts i x columns
// elements after row 0). Indexing is from 0 and unchecked; copies are deep.
#pragma once

#include <algorithm>

template <class T>
class NRVec {
public:
    NRVec() = default;
    // A negative n gives an empty vector with no array. new T[n] default-initialises, so elements
    // of built-in types such as double hold indeterminate values until filled or copied into.
    explicit NRVec(int n) : nn_(n > 0 ? n : 0), v_(nn_ > 0 ? new T[nn_] : nullptr) {}
    NRVec(const T& a, int n) : NRVec(n) { std::fill(v_, v_ + nn_, a); }
    NRVec(const T* a, int n) : NRVec(n) { std::copy(a, a + nn_, v_); }
    NRVec(const NRVec& rhs) : NRVec(rhs.nn_) { std::copy(rhs.v_, rhs.v_ + nn_, v_); }
    NRVec(NRVec&& rhs) noexcept : nn_(rhs.nn_), v_(rhs.v_) { rhs.nn_ = 0; rhs.v_ = nullptr; }
    ~NRVec() { delete[] v_; }

    NRVec& operator=(const NRVec& rhs) {
        if (this == &rhs) return *this;
        // The array is replaced only when the sizes differ; an assignment between equal sizes
        // copies into the existing array, so pointers from data() stay valid.
        if (nn_ != rhs.nn_) {
            delete[] v_;
            nn_ = rhs.nn_;
            v_ = nn_ > 0 ? new T[nn_] : nullptr;
        }
        std::copy(rhs.v_, rhs.v_ + nn_, v_);
        return *this;
    }
    // The moved-from vector is left empty with a null array, so its destructor frees nothing and
    // it can be assigned again.
    NRVec& operator=(NRVec&& rhs) noexcept {
        if (this != &rhs) {
            delete[] v_;
            nn_ = rhs.nn_;
            v_ = rhs.v_;
            rhs.nn_ = 0;
            rhs.v_ = nullptr;
        }
        return *this;
    }

    T& operator[](int i) { return v_[i]; }
    const T& operator[](int i) const { return v_[i]; }
    int size() const { return nn_; }
    T* data() { return v_; }
    const T* data() const { return v_; }

private:
    int nn_ = 0;
    T* v_ = nullptr;
};

template <class T>
class NRMat {
public:
    NRMat() = default;
    NRMat(int n, int m) { allocate_(n, m); }
    NRMat(const T& a, int n, int m) {
        allocate_(n, m);
        // All rows share the block starting at v_[0], so one fill over nn_ x mm_ elements, counted
        // in long, reaches every row.
        if (v_ != nullptr) std::fill(v_[0], v_[0] + static_cast<long>(nn_) * mm_, a);
    }
    NRMat(const NRMat& rhs) {
        allocate_(rhs.nn_, rhs.mm_);
        if (v_ != nullptr) std::copy(rhs.v_[0], rhs.v_[0] + static_cast<long>(nn_) * mm_, v_[0]);
    }
    NRMat& operator=(const NRMat& rhs) {
        if (this == &rhs) return *this;
        // Only a change of shape reallocates; otherwise the elements are copied in place and the
        // row pointers stay valid.
        if (nn_ != rhs.nn_ || mm_ != rhs.mm_) {
            release_();
            allocate_(rhs.nn_, rhs.mm_);
        }
        if (v_ != nullptr) std::copy(rhs.v_[0], rhs.v_[0] + static_cast<long>(nn_) * mm_, v_[0]);
        return *this;
    }
    ~NRMat() { release_(); }

    T* operator[](int i) { return v_[i]; }
    const T* operator[](int i) const { return v_[i]; }
    int nrows() const { return nn_; }
    int ncols() const { return mm_; }

private:
    void allocate_(int n, int m) {
        nn_ = n > 0 ? n : 0;
        mm_ = m > 0 ? m : 0;
        if (nn_ == 0) {
            v_ = nullptr;  // a matrix without rows holds nothing
            return;
        }
        v_ = new T*[nn_];
        // A matrix with rows but no columns still gets a one-element block, so every row pointer
        // is a valid address: a 3 x 0 matrix has three row pointers, all equal to v_[0].
        v_[0] = new T[static_cast<long>(nn_) * mm_ > 0 ? static_cast<long>(nn_) * mm_ : 1];
        for (int i = 1; i < nn_; ++i) v_[i] = v_[i - 1] + mm_;
    }
    void release_() {
        if (v_ != nullptr) {
            delete[] v_[0];
            delete[] v_;
        }
        v_ = nullptr;
        nn_ = mm_ = 0;
    }

    int nn_ = 0;
    int mm_ = 0;
    T** v_ = nullptr;
};
