#ifndef KALVEXO_CLIENT_KXMULTIDEVICESLISTENER_H
#define KALVEXO_CLIENT_KXMULTIDEVICESLISTENER_H

// The application's multi-device listener, for code that includes it beside the facade; the class
// lives with the contact manager so the managers below the facade can use its operation codes.
#include "contact/kxmultideviceslistener.h"

#endif  // KALVEXO_CLIENT_KXMULTIDEVICESLISTENER_H
