#ifndef KALVEXO_KXMEDIASIZE_H
#define KALVEXO_KXMEDIASIZE_H

namespace kalvexo {

// Width and height of a picture or video (or of its thumbnail) as the sender gave them: no unit,
// nothing checks them. A plain value.
struct KXMediaSize {
    KXMediaSize(double w, double h) : width(w), height(h) {}
    double width;
    double height;
};

}  // namespace kalvexo

#endif  // KALVEXO_KXMEDIASIZE_H
