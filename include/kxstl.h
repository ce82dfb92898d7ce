/*
 * Wraps std::map, std::set and std::vector so that each container carries its own recursive mutex,
 * kept in a shared base class. A locked call takes that mutex, forwards to the wrapped container
 * and releases it on return, so an iterator or reference it hands back is no longer guarded once
 * the call ends. Copy construction locks only the source, since nothing else can reach the new
 * object yet. Assignment between two wrappers locks both sides through one address-ordered helper.
 */
#ifndef KALVEXO_KXSTL_H
#define KALVEXO_KXSTL_H

// Locked containers. Every operation that changes a container or looks an element up holds the
// container's own recursive mutex for its duration; positions, counts and get() take no lock.
// Work that spans several operations (walks, find-then-use, find-then-insert) runs under
// synchronize() or a scoped lock on getMutex(). The mutex is recursive, so the container's own
// operations may be called inside such a block.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

namespace kalvexo {

// Supplies the mutex and the copy rules to the three containers. The destructor is not virtual, so
// a container must not be deleted through a pointer to this base.
class KXSTLBase {
public:
    KXSTLBase() = default;
    // Never copied: every container, a copy included, owns a fresh unlocked mutex.
    KXSTLBase(const KXSTLBase&) {}
    // Assignment leaves both mutexes alone: a std::recursive_mutex cannot be assigned, and this
    // one may be held by PairLock while the derived class assigns its elements.
    KXSTLBase& operator=(const KXSTLBase&) { return *this; }

    std::recursive_mutex& getMutex() const { return mMutex; }

protected:
    // Holds two containers' mutexes, taken in address order, so that a = b and b = a on two threads
    // cannot deadlock.
    class PairLock {
    public:
        // With containers at addresses 0x1000 and 0x2000, both a = b and b = a lock 0x1000 first,
        // so neither thread can hold one mutex while waiting for the other in the opposite order.
        PairLock(const KXSTLBase& a, const KXSTLBase& b)
            : mFirst(&a < &b ? a.getMutex() : b.getMutex()), mSecond(&a < &b ? b.getMutex() : a.getMutex()) {
            mFirst.lock();
            mSecond.lock();
        }
        ~PairLock() {
            mSecond.unlock();
            mFirst.unlock();
        }
        PairLock(const PairLock&) = delete;
        PairLock& operator=(const PairLock&) = delete;

    private:
        std::recursive_mutex& mFirst;
        std::recursive_mutex& mSecond;
    };

private:
    // Mutable so that const operations such as find() and clone() can lock too.
    mutable std::recursive_mutex mMutex;
};

// Runs f while holding the container's mutex. An empty f throws std::bad_function_call after the
// lock is taken; the lock is released on every way out.
inline void synchronize(KXSTLBase& container, std::function<void()> f) {
    // f runs with the mutex held, so other threads' locked calls on this container wait until it
    // returns. If f locks a second container, it chooses that order itself; PairLock's address
    // ordering does not apply.
    std::lock_guard<std::recursive_mutex> lock(container.getMutex());
    f();
}
inline void synchronize(const KXSTLBase& container, std::function<void()> f) {
    std::lock_guard<std::recursive_mutex> lock(container.getMutex());
    f();
}

// Ordered map with unique keys. Declaring the copy constructor suppresses an implicit move, so
// moving a KXMap copies it and leaves the source filled.
template <typename K, typename V, typename Compare = std::less<K>,
          typename Alloc = std::allocator<std::pair<const K, V>>>
class KXMap : public KXSTLBase {
public:
    using map_type = std::map<K, V, Compare, Alloc>;
    using iterator = typename map_type::iterator;
    using const_iterator = typename map_type::const_iterator;
    using reverse_iterator = typename map_type::reverse_iterator;
    using value_type = typename map_type::value_type;
    using size_type = typename map_type::size_type;

    KXMap() = default;
    explicit KXMap(const Compare& comp, const Alloc& alloc = Alloc()) : mMap(comp, alloc) {}
    KXMap(const map_type& other) : mMap(other) {}  // NOLINT: implicit like the wrapped map
    KXMap(const KXMap& other) : KXSTLBase() {
        // The elements are copied in the body, not in the initializer list, because an initializer
        // would read other.mMap before this lock is taken.
        std::lock_guard<std::recursive_mutex> lock(other.getMutex());
        mMap = other.mMap;
    }
    virtual ~KXMap() = default;

    // Also serves a plain map passed as an lvalue: it is first converted to a temporary KXMap and
    // then copied from that. An rvalue plain map takes the overload below and is moved in.
    KXMap& operator=(const KXMap& other) {
        if (this == &other) return *this;
        PairLock lock(*this, other);
        mMap = other.get();
        return *this;
    }
    KXMap& operator=(map_type&& other) {
        std::lock_guard<std::recursive_mutex> lock(getMutex());
        mMap = std::move(other);
        return *this;
    }

    // An existing key keeps its old value: after inserting {1, "a"}, inserting {1, "b"} returns
    // false with an iterator to "a".
    std::pair<iterator, bool> insert(const value_type& value) {
        std::lock_guard<std::recursive_mutex> lock(getMutex());
        return mMap.insert(value);
    }
    iterator insert(const_iterator hint, const value_type& value) {
        std::lock_guard<std::recursive_mutex> lock(getMutex());
        return mMap.insert(hint, value);
    }
    size_type erase(const K& key) {
        std::lock_guard<std::recursive_mutex> lock(getMutex());
        return mMap.erase(key);
    }
    // pos must point at an element, not end(). The result is the element after it, so a walk that
    // erases continues from the returned iterator, under one outer lock.
    iterator erase(const_iterator pos) {
        std::lock_guard<std::recursive_mutex> lock(getMutex());
        return mMap.erase(pos);
    }
    // An exact match for a non-const iterator; without it the call could be ambiguous for key
    // types that can themselves be constructed from an iterator.
    iterator erase(iterator pos) {
        std::lock_guard<std::recursive_mutex> lock(getMutex());
        return mMap.erase(pos);
    }
    // Returns end() when the key is absent. The comparison with end() and any use of the element
    // belong under the same outer lock as the call, or another thread may erase the element in
    // between.
    iterator find(const K& key) {
        std::lock_guard<std::recursive_mutex> lock(getMutex());
        return mMap.find(key);
    }
    const_iterator find(const K& key) const {
        std::lock_guard<std::recursive_mutex> lock(getMutex());
        return mMap.find(key);
    }
    void clear() {
        std::lock_guard<std::recursive_mutex> lock(getMutex());
        mMap.clear();
    }
    // Exchanges contents without copying elements. Swapping with an empty local map takes
    // everything out under a short lock and leaves the elements to be destroyed after it is
    // released. Only this side is locked; the caller guards other.
    void swap(map_type& other) {
        std::lock_guard<std::recursive_mutex> lock(getMutex());
        mMap.swap(other);
    }
    // The copy is complete before the lock is released, so the result can be walked without
    // locking. Elements that are pointers still refer to the same objects.
    map_type clone() const {
        std::lock_guard<std::recursive_mutex> lock(getMutex());
        return mMap;
    }

    // A reference to the live map, not a snapshot: later changes show through it.
    const map_type& get() const { return mMap; }
    iterator begin() { return mMap.begin(); }
    iterator end() { return mMap.end(); }
    const_iterator begin() const { return mMap.begin(); }
    const_iterator end() const { return mMap.end(); }
    reverse_iterator rbegin() { return mMap.rbegin(); }
    reverse_iterator rend() { return mMap.rend(); }
    size_type size() const { return mMap.size(); }
    bool empty() const { return mMap.empty(); }

private:
    map_type mMap;
};

template <typename T, typename Compare = std::less<T>, typename Alloc = std::allocator<T>>
class KXSet : public KXSTLBase {
public:
    using set_type = std::set<T, Compare, Alloc>;
    using iterator = typename set_type::iterator;
    using const_iterator = typename set_type::const_iterator;
    using size_type = typename set_type::size_type;

    KXSet() = default;
    explicit KXSet(const Compare& comp, const Alloc& alloc = Alloc()) : mSet(comp, alloc) {}
    // Copying the whole KXSet under the source's lock is also the way to get a snapshot, as this
    // class has no clone().
    KXSet(const KXSet& other) : KXSTLBase() {
        std::lock_guard<std::recursive_mutex> lock(other.getMutex());
        mSet = other.mSet;
    }
    KXSet& operator=(const KXSet& other) {
        if (this == &other) return *this;
        PairLock lock(*this, other);
        mSet = other.mSet;
        return *this;
    }
    virtual ~KXSet() = default;

    // An equivalent element already present is kept, and the returned bool is false.
    std::pair<iterator, bool> insert(const T& value) {
        std::lock_guard<std::recursive_mutex> lock(getMutex());
        return mSet.insert(value);
    }
    iterator insert(const_iterator hint, const T& value) {
        std::lock_guard<std::recursive_mutex> lock(getMutex());
        return mSet.insert(hint, value);
    }
    size_type erase(const T& value) {
        std::lock_guard<std::recursive_mutex> lock(getMutex());
        return mSet.erase(value);
    }
    iterator find(const T& value) {
        std::lock_guard<std::recursive_mutex> lock(getMutex());
        return mSet.find(value);
    }
    const_iterator find(const T& value) const {
        std::lock_guard<std::recursive_mutex> lock(getMutex());
        return mSet.find(value);
    }
    void clear() {
        std::lock_guard<std::recursive_mutex> lock(getMutex());
        mSet.clear();
    }

    const set_type& get() const { return mSet; }
    iterator begin() { return mSet.begin(); }
    iterator end() { return mSet.end(); }
    const_iterator begin() const { return mSet.begin(); }
    const_iterator end() const { return mSet.end(); }
    size_type size() const { return mSet.size(); }
    bool empty() const { return mSet.empty(); }

private:
    set_type mSet;
};

// Sequence with the same locking. It has a move constructor but no move assignment from another
// KXVector, so a = std::move(b) copies and leaves b filled.
template <typename T, typename Alloc = std::allocator<T>>
class KXVector : public KXSTLBase {
public:
    using vector_type = std::vector<T, Alloc>;
    using iterator = typename vector_type::iterator;
    using const_iterator = typename vector_type::const_iterator;
    using size_type = typename vector_type::size_type;

    KXVector() = default;
    explicit KXVector(const Alloc& alloc) : mVector(alloc) {}
    KXVector(const vector_type& other) : mVector(other) {}  // NOLINT: implicit like the wrapped vector
    KXVector(const KXVector& other) : KXSTLBase() {
        std::lock_guard<std::recursive_mutex> lock(other.getMutex());
        mVector = other.mVector;
    }
    // The source stays usable and empty.
    KXVector(KXVector&& other) : KXSTLBase() {
        std::lock_guard<std::recursive_mutex> lock(other.getMutex());
        // Swapping with the new, empty vector takes over the source's storage without copying
        // elements.
        mVector.swap(other.mVector);
        other.mVector.clear();
    }
    virtual ~KXVector() = default;

    KXVector& operator=(const KXVector& other) {
        if (this == &other) return *this;
        PairLock lock(*this, other);
        mVector = other.mVector;
        return *this;
    }
    KXVector& operator=(vector_type&& other) {
        std::lock_guard<std::recursive_mutex> lock(getMutex());
        mVector = std::move(other);
        return *this;
    }
    KXVector& operator=(const vector_type& other) {
        std::lock_guard<std::recursive_mutex> lock(getMutex());
        mVector = other;
        return *this;
    }

    // Growth may reallocate, which invalidates every iterator, pointer and reference into the
    // vector, including those from operator[].
    void push_back(const T& value) {
        std::lock_guard<std::recursive_mutex> lock(getMutex());
        mVector.push_back(value);
    }
    void push_back(T&& value) {
        std::lock_guard<std::recursive_mutex> lock(getMutex());
        mVector.push_back(std::move(value));
    }
    iterator erase(const_iterator pos) {
        std::lock_guard<std::recursive_mutex> lock(getMutex());
        return mVector.erase(pos);
    }
    // Removes the half-open range from first up to but not including last. On {1, 2, 3, 4},
    // erasing from begin() + 1 to begin() + 3 leaves {1, 4} and returns the position of 4.
    // Iterators from first onward become invalid.
    iterator erase(const_iterator first, const_iterator last) {
        std::lock_guard<std::recursive_mutex> lock(getMutex());
        return mVector.erase(first, last);
    }
    void clear() {
        std::lock_guard<std::recursive_mutex> lock(getMutex());
        mVector.clear();
    }
    // No bounds test; the returned reference outlives the lock, so callers that share the vector
    // hold getMutex() around the call and the use.
    T& operator[](size_type index) {
        std::lock_guard<std::recursive_mutex> lock(getMutex());
        // index must be below size(): with three elements, 0 to 2 are valid, and an empty vector
        // has no valid index.
        return mVector.data()[index];
    }
    const T& operator[](size_type index) const {
        std::lock_guard<std::recursive_mutex> lock(getMutex());
        return mVector.data()[index];
    }

    const vector_type& get() const { return mVector; }
    iterator begin() { return mVector.begin(); }
    iterator end() { return mVector.end(); }
    const_iterator begin() const { return mVector.begin(); }
    const_iterator end() const { return mVector.end(); }
    size_type size() const { return mVector.size(); }
    bool empty() const { return mVector.empty(); }

private:
    vector_type mVector;
};

}  // namespace kalvexo

#endif  // KALVEXO_KXSTL_H
