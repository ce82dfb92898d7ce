#ifndef KALVEXO_KXBASEOBJECT_H
#define KALVEXO_KXBASEOBJECT_H

namespace kalvexo {

// Common polymorphic base of the engine's value objects (messages, bodies, conversations, group and
// chat-room records, result pages). Holds nothing; it only gives them one virtual destructor.
class KXBaseObject {
public:
    KXBaseObject() = default;
    virtual ~KXBaseObject() = default;

    // Unchecked downcast: the caller knows the dynamic type.
    template <typename T>
    T* cast() {
        return static_cast<T*>(this);
    }
    template <typename T>
    const T* cast() const {
        return static_cast<const T*>(this);
    }
};

}  // namespace kalvexo

#endif  // KALVEXO_KXBASEOBJECT_H
